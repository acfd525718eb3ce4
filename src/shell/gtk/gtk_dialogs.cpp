/*
 * Shows GTK's file chooser and message box without waiting for the answer. Each show function
 * moves the caller's callback to the heap and passes it as the data of the "response" signal, then
 * returns. When the user answers, the handler takes the callback back into a smart pointer, turns
 * the response into a result, lets go of the dialog and calls the callback last. The callback may
 * therefore open another dialog, and it is freed when the handler ends.
 */
#include "shell/gtk/gtk_dialogs.h"

#include "platform/paths.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

namespace orvane::shell {

namespace {

using PathsDone = std::function<void(std::optional<std::vector<std::string>>)>;

// Open falls through to the final return, which also catches a value that matches no case.
GtkFileChooserAction chooser_action(FileDialogSpec::Kind kind)
{
    switch (kind) {
    case FileDialogSpec::Kind::Save:
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileDialogSpec::Kind::Folder:
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialogSpec::Kind::Open:
        break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// The page's title, else one that says what the dialog is for (GTK would show the program's name).
std::string dialog_title(const FileDialogSpec& spec)
{
    if (!spec.title.empty())
        return spec.title;
    switch (spec.kind) {
    case FileDialogSpec::Kind::Save:
        return "保存文件";
    case FileDialogSpec::Kind::Folder:
        return "选择文件夹";
    case FileDialogSpec::Kind::Open:
        break;
    }
    return "选择文件";
}

// A folder opens the chooser there; a file is preselected (or, when saving, proposed by name).
void apply_default_path(GtkFileChooser* chooser, const FileDialogSpec& spec)
{
    // Without a path the chooser starts wherever GTK puts it.
    if (!spec.default_path || spec.default_path->empty())
        return;
    const std::filesystem::path path(*spec.default_path);
    std::error_code error;
    // Tested before the kind, so a save dialog given a folder opens there and proposes no name.
    // The error_code overload reports a path that cannot be examined as false instead of throwing.
    if (std::filesystem::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (spec.kind == FileDialogSpec::Kind::Save) {
        // A bare name is proposed in the home folder, not in whatever folder the program was started from.
        const auto folder = path.has_parent_path() ? path.parent_path() : platform::home_dir();
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        // "/data/out/report.txt" opens /data/out with "report.txt" typed in. Setting folder and
        // name separately works for a file that does not exist yet.
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        return;
    }
    // A missing file falls back to its parent folder; a missing bare name changes nothing.
    if (std::filesystem::exists(path, error))
        gtk_file_chooser_set_filename(chooser, path.c_str());
    else if (path.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<PathsDone> done(static_cast<PathsDone*>(data));
    // Stays unset for any response but accept, so the callback can tell a cancelled dialog from a
    // chosen list.
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        paths.emplace();
        // The caller owns the list and its strings: each string is copied and freed in the loop,
        // the list nodes after it.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            paths->emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
    }
    // A native dialog is a plain object, not a widget, so it is released by dropping the reference
    // from its creation.
    g_object_unref(dialog);
    (*done)(std::move(paths));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
    // GTK itself holds a reference to a top-level window, so it takes a destroy, not an unref, to
    // remove it. Afterwards only OK or Yes counts as true; No or closing the box gives false.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*done)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialogSpec& spec, PathsDone done)
{
    const GtkFileChooserAction action = chooser_action(spec.kind);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        dialog_title(spec).c_str(), parent, action, spec.kind == FileDialogSpec::Kind::Save ? "保存" : "打开", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow multiple selection in save mode, so the request is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple && spec.kind != FileDialogSpec::Kind::Save);
    // Takes effect only when saving; the other kinds ignore it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& filter : spec.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        // Extensions are expected without the dot: "png" becomes "*.png".
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);   // the chooser takes the filter
    }
    apply_default_path(chooser, spec);
    // The dialog keeps its own reference until the response handler drops it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), new PathsDone(std::move(done)));
    // Modal only with a parent window to block.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& message, bool ask,
                         std::function<void(bool)> done)
{
    // The message goes in as an argument to "%s", since GTK reads this parameter as a printf
    // format: a text such as "100% done" would otherwise be misread.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
    // On the heap because this function returns before the user answers.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new std::function<void(bool)>(std::move(done)));
    gtk_widget_show(dialog);
}

}  // namespace orvane::shell
