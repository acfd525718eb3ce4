/*
 * Shows an indicator with a menu built from the spec. create writes the icon to a temporary PNG,
 * builds the menu and then gives both to the indicator. Choosing an item, or calling
 * activate_item, emits the item's "activate" signal, which passes its id to on_menu. The
 * destructor takes the indicator down before the menu and the icon file it uses.
 */
#include "shell/gtk/gtk_tray.h"

#include "platform/private_temp.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <vector>

namespace orvane::shell {

struct GtkTray::Impl {
    TraySpec spec;
    std::filesystem::path icon;
    AppIndicator* indicator = nullptr;   // own reference
    GtkWidget* menu = nullptr;           // own (sunk) reference
    // Ids with their widgets in menu order; the widgets belong to the menu.
    std::vector<std::pair<std::string, GtkWidget*>> items;
};

namespace {

struct ItemTarget {
    // Borrowed. Impl stays at one heap address when create moves its unique_ptr into the GtkTray,
    // so this pointer remains good.
    GtkTray::Impl* tray;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto& target = *static_cast<ItemTarget*>(data);
    if (target.tray->spec.on_menu)
        target.tray->spec.on_menu(target.id);
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer)
{
    // No StatusNotifier host (a bare X server, some desktops): nothing is shown, and that is fine.
    spdlog::info("[tray] indicator host {}", connected ? "connected" : "not available");
}

Result<std::filesystem::path> write_icon_png(const TraySpec& spec)
{
    std::vector<std::uint8_t> pixels = spec.icon_rgba;
    int width = spec.icon_width, height = spec.icon_height;
    // A 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes. Empty or mismatched data becomes a single
    // transparent pixel, so the tray still gets a valid image.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 4) {
        width = height = 1;
        pixels.assign(4, 0);
    }
    // The pixbuf borrows the buffer without copying it, so `pixels` must outlive it and stay
    // unchanged. A row takes width * 4 bytes, 128 for a width of 32.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                                 width * 4, nullptr, nullptr);
    // A fresh name each time: hosts cache icons by name.
    auto path = platform::create_private_temp_file("tray-icon-", ".png");
    if (!path) {
        g_object_unref(pixbuf);
        return fail(path.error());
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path->c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string detail = error ? error->message : "gdk_pixbuf_save failed";
        if (error)
            g_error_free(error);
        // The error code overload does not throw, so a failed removal cannot hide the save error.
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
        return fail("无法创建托盘图标", path->string() + ": " + detail);
    }
    return *path;
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(TraySpec spec)
{
    auto impl = std::make_unique<Impl>();
    // Reads the spec, so it has to come before the move below.
    impl->icon = TRY(write_icon_png(spec));
    impl->spec = std::move(spec);

    impl->menu = gtk_menu_new();
    // A new menu has a floating reference; sinking it makes it ours, to be released in the
    // destructor.
    g_object_ref_sink(impl->menu);
    for (const auto& item : impl->spec.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemTarget{impl.get(), item.id},
                              [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); },
                              GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
        impl->items.emplace_back(item.id, widget);
    }
    // Menu items start hidden and would be missing from the menu without this.
    gtk_widget_show_all(impl->menu);

    impl->indicator = app_indicator_new("com.orvane.app", impl->icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // No GtkTray exists yet and Impl has no destructor, so the file and the menu are released by
    // hand.
    if (!impl->indicator) {
        std::error_code ignored;
        std::filesystem::remove(impl->icon, ignored);
        gtk_widget_destroy(impl->menu);
        g_object_unref(impl->menu);
        return fail("无法创建托盘图标", "app_indicator_new returned null");
    }
    g_signal_connect(impl->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                     nullptr);
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    if (!impl->items.empty())
        app_indicator_set_secondary_activate_target(impl->indicator, impl->items.front().second);
    // An indicator starts passive, that is hidden.
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<GtkTray>(new GtkTray(std::move(impl)));
}

GtkTray::GtkTray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

GtkTray::~GtkTray()
{
    app_indicator_set_status(m_impl->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_signal_handlers_disconnect_by_func(m_impl->indicator, reinterpret_cast<gpointer>(on_connection_changed),
                                         nullptr);
    g_object_unref(m_impl->indicator);
    // Destroying the items deletes their targets, which point into m_impl, while m_impl still
    // exists.
    gtk_widget_destroy(m_impl->menu);
    g_object_unref(m_impl->menu);
    std::error_code ignored;
    std::filesystem::remove(m_impl->icon, ignored);
}

const std::filesystem::path& GtkTray::icon_path() const
{
    return m_impl->icon;
}

// With duplicate ids the first item is activated. on_menu, if set, runs before this returns; an
// unknown id gives false.
bool GtkTray::activate_item(const std::string& id)
{
    for (const auto& [item_id, widget] : m_impl->items)
        if (item_id == id) {
            gtk_menu_item_activate(GTK_MENU_ITEM(widget));
            return true;
        }
    return false;
}

}  // namespace orvane::shell
