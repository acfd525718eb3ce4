// "plugin:fs|…": the two text-file commands, inside the folders the calling window's grants allow.
//   write_text_file {path, contents, append?} → null
//   read_text_file  {path} → the text
// The other file commands pass the table with no folder of their own, so every path is refused.
#include "shell/facility.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvane::shell {

namespace fs = std::filesystem;

namespace {

Result<> write_text(const fs::path& path, const std::string& contents, bool append)
{
    std::ofstream file(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!file)
        return fail(fmt::format("写入文件失败: {}", path.string()), std::strerror(errno));
    file << contents;
    file.close();
    if (!file)
        return fail(fmt::format("写入文件失败: {}", path.string()), std::strerror(errno));
    return {};
}

Result<std::string> read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail(fmt::format("读取文件失败: {}", path.string()), std::strerror(errno));
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return fail(fmt::format("读取文件失败: {}", path.string()), std::strerror(errno));
    return text.str();
}

}  // namespace

void fs_facility(Shell& shell, FacilityCall& call)
{
    const std::string& command = call.command;
    const auto path = text_arg(call.args, "path");
    const bool known = command == "write_text_file" || command == "read_text_file" || command == "exists" ||
                       command == "mkdir" || command == "read_dir" || command == "read_file" ||
                       command == "read_text_file_lines" || command == "read_text_file_lines_next";
    if (!known)
        return answer_unknown(call);
    if (!path || path->empty())
        return call.responder.reject("缺少文件路径");
    // A relative path would be judged against whatever the working folder happens to be.
    const bool allowed = fs::path(*path).is_absolute() && call.path_allowed && call.path_allowed(*path);
    if (!allowed)
        return call.responder.reject(fmt::format("forbidden path: {}", *path));
    if (command != "write_text_file" && command != "read_text_file")
        return answer_unknown(call);

    Responder responder = call.responder;
    if (command == "write_text_file") {
        std::string contents = call.args.value("contents", "");
        const bool append = call.args.value("append", false);
        shell.run_on_command_thread([responder, target = *path, contents = std::move(contents), append] {
            auto written = write_text(target, contents, append);
            if (written)
                responder.resolve(nullptr);
            else
                responder.reject(written.error().text);
        });
        return;
    }
    shell.run_on_command_thread([responder, target = *path] {
        auto text = read_text(target);
        if (text)
            responder.resolve(*text);
        else
            responder.reject(text.error().text);
    });
}

}  // namespace orvane::shell
