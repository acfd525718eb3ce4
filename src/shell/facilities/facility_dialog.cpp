// "plugin:dialog|…": the open and save dialogs and the message box of the front end.
//   open    {title?, defaultPath?, filters?: [{name, extensions}], multiple?, directory?}
//           → null (cancelled), a path, or a list of paths when `multiple`
//   save    {title?, defaultPath?, filters?} → null or a path
//   (open and save fail with a notice when the front end has no file dialogs: a browser page;
//   the files chosen are then open to the text-file facility, see Shell::remember_chosen_file)
//   message {message, title?, ask?} → true for OK/Yes
#include "shell/facilities/facility.h"

namespace orvane::shell {

namespace {

FileDialogSpec dialog_spec(const json& args, FileDialogSpec::Kind kind)
{
    FileDialogSpec spec;
    spec.kind = kind;
    spec.title = args.value("title", "");
    if (const auto path = text_arg(args, "defaultPath"))
        spec.default_path = *path;
    spec.multiple = args.value("multiple", false);
    if (args.contains("filters") && args["filters"].is_array())
        for (const auto& filter : args["filters"]) {
            if (!filter.is_object())
                continue;
            FileFilter item{filter.value("name", ""), {}};
            if (filter.contains("extensions") && filter["extensions"].is_array())
                for (const auto& extension : filter["extensions"])
                    if (extension.is_string())
                        item.extensions.push_back(extension.get<std::string>());
            spec.filters.push_back(std::move(item));
        }
    return spec;
}

}  // namespace

void dialog_facility(Shell& shell, FacilityCall& call)
{
    const std::string& command = call.command;
    Responder responder = call.responder;
    if (command == "message") {
        const bool ask = call.args.value("ask", false);
        shell.front_end().message_dialog(call.args.value("title", ""), call.args.value("message", ""), ask,
                                         [responder](bool confirmed) { responder.resolve(confirmed); });
        return;
    }
    if (command != "open" && command != "save")
        return answer_unknown(call);
    // Said, not answered as a cancel: the page then tells the user why nothing opened.
    if (!shell.front_end().has_file_dialogs())
        return responder.reject("浏览器模式下无法打开文件对话框，请在桌面窗口中使用此功能");
    FileDialogSpec::Kind kind = FileDialogSpec::Kind::Save;
    if (command == "open")
        kind = call.args.value("directory", false) ? FileDialogSpec::Kind::Folder : FileDialogSpec::Kind::Open;
    const FileDialogSpec spec = dialog_spec(call.args, kind);
    const bool many = spec.multiple && kind != FileDialogSpec::Kind::Save;
    const bool files = kind != FileDialogSpec::Kind::Folder;
    shell.front_end().file_dialog(spec, [&shell, responder, many, files](std::optional<std::vector<std::string>> chosen) {
        if (!chosen || chosen->empty())
            return responder.resolve(nullptr);
        if (files)
            for (const auto& path : *chosen)
                shell.remember_chosen_file(path);
        if (many)
            return responder.resolve(*chosen);
        responder.resolve(chosen->front());
    });
}

}  // namespace orvane::shell
