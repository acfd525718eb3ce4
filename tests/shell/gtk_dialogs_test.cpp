// The native dialogs under Xvfb, answered the way a user would (the dialog's own response), and the
// answers they hand back on the UI thread.
#include "shell/gtk/gtk_dialogs.h"
#include "gtk_pump.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using orvane::testing::TempHome;

// The dialog of the given type that is on screen, or null.
template <class IsType>
GtkWidget* shown_dialog(IsType is_type)
{
    // The loop does not stop at the first match, so with several visible dialogs of the type the
    // last one listed is returned. The callers therefore keep one dialog on screen at a time.
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (is_type(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    // The list cells belong to the caller but the widgets do not, so only the list is freed. The
    // returned pointer is borrowed and goes stale once the dialog is destroyed.
    g_list_free(toplevels);
    return found;
}

// A skip in SetUp also keeps the test body from running, so the tests below can create widgets
// without checking for a display themselves.
class GtkDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chooser's in-process dialog, as on a desktop without the portal, keeping its settings
        // in memory since there is no session bus.
        setenv("GTK_USE_PORTAL", "0", 1);
        // Set before GTK starts, because GLib picks its default settings backend once per process
        // and keeps it.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
    }

    // Built anew for each test, and before SetUp runs, because gtest makes a new fixture object
    // per test.
    TempHome home;
};

// `ask` goes to the dialog under test, `response` is what the simulated user sends, and `answer`
// is what the callback must then receive.
struct MessageCase {
    const char* name;
    bool ask;
    int response;
    bool answer;
};
// Adds the parameter through WithParamInterface because GtkDialogsTest already derives from Test;
// TestWithParam would bring in a second Test base.
class MessageDialog : public GtkDialogsTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageDialog, AnswersTrueOnlyForOkOrYes)
{
    // Empty means not answered yet. With a plain bool starting at false, the "no" and "closed"
    // cases would pass even if the callback never ran.
    std::optional<bool> answer;
    show_message_dialog(nullptr, "标题", "确定要继续吗?", GetParam().ask, [&](bool yes) { answer = yes; });
    GtkWidget* dialog = nullptr;
    // The assignment inside the condition keeps the widget that ended the wait, so the lines below
    // act on that same dialog.
    ASSERT_TRUE(pump_until(5s, [&] { return (dialog = shown_dialog([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); })); }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "标题");
    gtk_dialog_response(GTK_DIALOG(dialog), GetParam().response);
    ASSERT_TRUE(pump_until(5s, [&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, GetParam().answer);
    EXPECT_FALSE(shown_dialog([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); })) << "the dialog is gone";
}

// GTK sends the delete-event response when the user closes the window instead of pressing a
// button; that must count as a no, not leave the caller without an answer.
INSTANTIATE_TEST_SUITE_P(Responses, MessageDialog, ::testing::Values(
    MessageCase{"ok", false, GTK_RESPONSE_OK, true},
    MessageCase{"yes", true, GTK_RESPONSE_YES, true},
    MessageCase{"no", true, GTK_RESPONSE_NO, false},
    MessageCase{"closed", true, GTK_RESPONSE_DELETE_EVENT, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtkDialogsTest, FileChooserAnswersTheChosenPathsOrNothingWhenCancelled)
{
    const auto folder = home.home() / "documents";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "notes.md") << "# notes\n";
    auto is_chooser = [](gpointer widget) { return GTK_IS_FILE_CHOOSER_DIALOG(widget); };

    // Open, with the default path preselected, accepted.
    std::optional<std::optional<std::vector<std::string>>> opened;
    // The two optionals answer different questions: the outer one is filled once the callback has
    // run, the inner one is empty if the user cancelled. Waiting looks at the outer, the result at
    // the inner.
    show_file_dialog(nullptr,
                     FileDialogSpec{FileDialogSpec::Kind::Open, "打开", (folder / "notes.md").string(),
                                    {{"Markdown", {"md"}}}, false},
                     [&](auto paths) { opened = std::move(paths); });
    GtkWidget* dialog = nullptr;
    // A visible chooser is not enough: it loads its folder asynchronously, and until the
    // preselected file is really selected its filename is null. Accepting before then would not
    // return notes.md.
    ASSERT_TRUE(pump_until(10s, [&] {
        dialog = shown_dialog(is_chooser);
        if (!dialog)
            return false;
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool ready = chosen != nullptr;
        // The chooser returns a newly allocated string on each poll; g_free also takes the null of
        // a round that was too early.
        g_free(chosen);
        return ready;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until(5s, [&] { return opened.has_value(); }));
    ASSERT_TRUE(opened->has_value());
    EXPECT_THAT(**opened, ::testing::ElementsAre((folder / "notes.md").string()));

    // Save, proposing a new name in the default folder, cancelled.
    std::optional<std::optional<std::vector<std::string>>> saved;
    // new.md does not exist in the folder, so it is only a proposed name here, unlike the existing
    // file preselected above.
    show_file_dialog(nullptr, FileDialogSpec{FileDialogSpec::Kind::Save, "保存", (folder / "new.md").string(), {}, false},
                     [&](auto paths) { saved = std::move(paths); });
    // A chooser still visible from the step before would match too, so each one has to be gone by
    // the time its answer is in.
    ASSERT_TRUE(pump_until(10s, [&] { return (dialog = shown_dialog(is_chooser)); }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until(5s, [&] { return saved.has_value(); }));
    EXPECT_FALSE(saved->has_value());

    // Save with a bare name (the data export's): proposed in the home folder, whatever the working folder.
    saved.reset();
    // The reset above matters: the cancelled save left the outer optional filled, and the wait for
    // this answer would end at once on the old value.
    show_file_dialog(nullptr, FileDialogSpec{FileDialogSpec::Kind::Save, "保存", "export.json", {}, false},
                     [&](auto paths) { saved = std::move(paths); });
    ASSERT_TRUE(pump_until(10s, [&] { return (dialog = shown_dialog(is_chooser)); }));
    // The folder may be null, and building a std::string from null is undefined, hence the
    // fallback to an empty string in the comparison.
    char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    EXPECT_EQ(std::string(current ? current : ""), home.home().string());
    g_free(current);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until(5s, [&] { return saved.has_value(); }));
    ASSERT_TRUE(saved->has_value());
    // The bare "export.json" comes back as a full path under the home folder.
    EXPECT_THAT(**saved, ::testing::ElementsAre((home.home() / "export.json").string()));
}

// Without a title of the page's, the chooser says what it is for instead of showing the program's name.
TEST_F(GtkDialogsTest, AChooserWithoutATitleSaysWhatItIsFor)
{
    // The first three cases leave the title empty and expect one chosen by kind; the last passes
    // its own title, which must be kept.
    const std::pair<FileDialogSpec, const char*> cases[] = {
        {FileDialogSpec{FileDialogSpec::Kind::Open, "", std::nullopt, {}, false}, "选择文件"},
        {FileDialogSpec{FileDialogSpec::Kind::Folder, "", std::nullopt, {}, false}, "选择文件夹"},
        {FileDialogSpec{FileDialogSpec::Kind::Save, "", std::nullopt, {}, false}, "保存文件"},
        {FileDialogSpec{FileDialogSpec::Kind::Open, "导入配置", std::nullopt, {}, false}, "导入配置"},
    };
    for (const auto& [spec, title] : cases) {
        SCOPED_TRACE(title);
        bool answered = false;
        // The callback refers to this round's `answered`, so the round waits for the answer before
        // that variable goes out of scope.
        show_file_dialog(nullptr, spec, [&](auto) { answered = true; });
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(pump_until(10s, [&] { return (dialog = shown_dialog([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); })); }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), title);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(pump_until(5s, [&] { return answered; }));
    }
}

}  // namespace
}  // namespace orvane::shell
