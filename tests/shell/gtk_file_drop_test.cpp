// A file dragged from another window onto a WebKitGTK view, with the real pointer on an X server of
// the test's own: the view takes the drop over and the pages get the dropped path.
#include "shell/gtk/gtk_file_drop.h"
#include "support/eventually.h"
#include "support/private_xvfb.h"
#include "support/temp_home.h"

#include "core/events.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "platform/paths.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs when the drop side asks for the data. `uri` is the user data given at connect time and must
// outlive the drag; the array needs its closing null, and may live on the stack because the
// selection takes its own copy.
void set_dragged_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri)
{
    gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

// GTK owns the toplevel it returns, so the caller ends it with gtk_widget_destroy, which takes
// `content` along.
GtkWidget* window_at(int x, int y, int size, GtkWidget* content)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), size, size);
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_widget_show_all(window);
    return window;
}

TEST(GtkFileDrop, AFileDroppedFromAnotherWindowReachesThePagesByItsPath)
{
    // GTK opens its default display once per process, so pointing DISPLAY at the private server
    // has to come before any GTK start.
    if (gdk_display_get_default())
        GTEST_SKIP() << "GTK already uses another display in this process";
    if (platform::find_all_on_path("xdotool").empty())
        GTEST_SKIP() << "xdotool is not installed";
    orvane::testing::TempHome home;
    auto server = orvane::testing::PrivateXvfb::start(800, 400);
    ASSERT_TRUE(server) << server.error().text;
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    // The space and the Chinese characters get percent-escaped in the URI, so the test also shows
    // that the path is decoded again.
    const fs::path file = home.root() / "说明 notes.txt";
    std::ofstream(file) << "拖入\n";
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::mutex mutex;
    std::optional<std::string> dropped;
    set_event_sink([&](std::string_view event, std::string payload) {
        std::lock_guard lock(mutex);
        if (event == file_drop_event)
            dropped = std::move(payload);
    });

    GtkWidget* handle = gtk_event_box_new();
    // No formats are given here; the next call adds the URI ones, without which source and view
    // would share no format to drop.
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(handle);
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(set_dragged_uri), uri);
    GtkWidget* source = window_at(0, 0, 100, handle);
    GtkWidget* view = webkit_web_view_new();
    accept_file_drops(view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<body>drop here</body>", "about:blank");
    GtkWidget* target = window_at(300, 0, 300, view);
    // Handles what is pending and returns without blocking, so the waits can check their condition
    // in between.
    const auto pump = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    // Both windows must be on screen first, or the button press would land on nothing.
    ASSERT_TRUE(orvane::testing::eventually(10s, [&] {
        pump();
        return gtk_widget_get_mapped(source) && gtk_widget_get_mapped(view);
    }));

    SpawnOptions pointer;
    // The source covers 0 to 100 on both axes, the view x 300 to 600 and y 0 to 300. The button
    // goes down at 50,50, the step to 60,60 passes GTK's drag threshold, 200,100 lies in the gap,
    // and the release comes at 450,160 inside the view.
    pointer.argv = {"xdotool", "mousemove", "50", "50", "sleep", "0.3", "mousedown", "1", "sleep", "0.2",
                    "mousemove", "60", "60", "sleep", "0.2", "mousemove", "200", "100", "sleep", "0.2",
                    "mousemove", "440", "150", "sleep", "0.3", "mousemove", "450", "160", "sleep", "0.3",
                    "mouseup", "1"};
    pointer.set_environment = {{"DISPLAY", server->display()}};
    // The pointer moves in a process of its own because this thread has to keep running the GTK
    // loop, which serves both ends of the drag.
    auto moving = ChildProcess::spawn(pointer);
    ASSERT_TRUE(moving) << moving.error().text;
    const bool arrived = orvane::testing::eventually(20s, [&] {
        pump();
        std::lock_guard lock(mutex);
        return dropped.has_value();
    });
    // The sink refers to the local mutex and string, so it is removed before they go. The arrival
    // is asserted only after the cleanup, since a failed ASSERT returns from the test at once.
    set_event_sink(nullptr);
    gtk_widget_destroy(target);
    gtk_widget_destroy(source);
    pump();
    g_free(uri);
    ASSERT_TRUE(arrived) << "no drop event";
    EXPECT_EQ(*dropped, json({{"paths", {file.string()}}, {"type", "drop"}}).dump());
}

}  // namespace
}  // namespace orvane::shell
