// The workspace folder commands and the native folder picker.
#include "commands/workspace/workspace_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "core/text/utf8.h"
#include "shell/bridge/front_end.h"
#include "workspace/workspace_files.h"

#include <future>

namespace orvane::commands {

Result<ordered_json> get_workspace_dir(Context&, const json&) { return ordered_json(TRY(workspace::default_workspace_dir())); }

Result<ordered_json> get_workspace_dir_config(Context& context, const json&)
{
    return ordered_json(TRY(workspace::configured_workspace_dir(*context.db)));
}

Result<ordered_json> set_workspace_dir(Context& context, const json& args)
{
    TRY(workspace::store_workspace_dir(*context.db, text_argument(args, "dir")));
    return ordered_json(nullptr);
}

Result<ordered_json> save_editor_file(Context&, const json& args)
{
    return ordered_json(TRY(workspace::save_editor_file(text_argument(args, "name"), text_argument(args, "content"))));
}

Result<ordered_json> read_dir_entries(Context&, const json& args) { return workspace::read_dir_entries(text_argument(args, "dir")); }

Result<ordered_json> read_file_content(Context&, const json& args)
{
    return ordered_json(TRY(workspace::read_file_content(text_argument(args, "path"))));
}

Result<ordered_json> write_file_content(Context&, const json& args)
{
    TRY(workspace::write_file_content(text_argument(args, "path"), text_argument(args, "content")));
    return ordered_json(nullptr);
}

// Asynchronous: the task waits for the user to close the dialog while the UI thread runs it. A front
// end without file dialogs (a browser tab) refuses, so the page can ask for the path another way
// instead of taking the silence for a cancel.
Result<ordered_json> pick_folder(Context& context, const json&)
{
    // Only the posted work holds the promise: when the UI drops it unrun, the wait ends.
    auto chosen = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
    auto answer = chosen->get_future();
    context.app->post_to_ui([chosen = std::move(chosen)](shell::FrontEnd& front_end) {
        if (!front_end.has_file_dialogs())
            return chosen->set_value(fail("浏览器模式下无法打开文件夹对话框，请输入文件夹路径"));
        shell::FileDialogSpec spec;
        spec.kind = shell::FileDialogSpec::Kind::Folder;
        front_end.file_dialog(spec, [chosen](std::optional<std::vector<std::string>> paths) {
            if (paths && !paths->empty())
                chosen->set_value(std::optional<std::string>(lossy_utf8(paths->front())));
            else
                chosen->set_value(std::optional<std::string>());
        });
    });
    try {
        const auto folder = TRY(answer.get());
        return folder ? ordered_json(*folder) : ordered_json(nullptr);
    } catch (const std::future_error&) {
        // The UI loop ended without showing the dialog.
        return ordered_json(nullptr);
    }
}

}  // namespace orvane::commands
