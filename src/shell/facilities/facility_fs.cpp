// "plugin:fs|…": the two text-file commands, inside the folders the calling window's grants allow,
// or on a file the user chose in the program's own open or save dialog.
//   write_text_file {path, contents, append?} → null
//   read_text_file  {path} → the text
// The other file commands pass the table with no folder of their own, so every path is refused.
#include "shell/facilities/facility.h"

#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/text/system_error_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::shell {

namespace fs = std::filesystem;

namespace {

// The largest text file the page reads (an exported configuration it imports again), which goes
// whole into one answer.
constexpr std::uintmax_t max_text_file_bytes = 32u << 20;

// The page writes exported configurations (which hold keys in plain text) through here, so the
// file is the owner's alone: a new one is made so, and an existing one loses its group and other
// bits (the owner's stay) before the text goes in. Neither call follows a symlink at the last
// component, which the scope check could not see change after it ran, and a pipe, socket or
// device at the path is refused unopened: a pipe without a reader would hold the command thread.
Result<> write_text(const fs::path& path, const std::string& contents, bool append)
{
    auto file = open_regular_file_for_writing(path, append ? WriteOpen::Append : WriteOpen::Replace, 0600, Links::Refuse);
    if (!file)
        return fail(fmt::format("写入文件失败: {}: {}", path.string(), file_error_text(file.error())));
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(file->get(), info.st_mode & 0700) != 0)) {
        const int error = errno;
        ::close(file->release());
        return fail(fmt::format("写入文件失败: {}", path.string()), system_error_text(error));
    }
    // A replacement that meets a full disk leaves the old content.
    const int error = append ? write_all(file->get(), contents) : replace_file_content(file->get(), contents);
    const int closed = ::close(file->release()) != 0 ? errno : 0;
    if (error != 0 || closed != 0)
        return fail(fmt::format("写入文件失败: {}", path.string()), system_error_text(error != 0 ? error : closed));
    return {};
}

Result<std::string> read_text(const fs::path& path)
{
    auto text = read_regular_file(path, max_text_file_bytes, Links::Refuse);
    if (!text)
        return fail(fmt::format("读取文件失败: {}: {}", path.string(), file_error_text(text.error())));
    return std::move(*text);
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
    const bool text_file = command == "write_text_file" || command == "read_text_file";
    const bool allowed = fs::path(*path).is_absolute() &&
                         ((call.path_allowed && call.path_allowed(*path)) || (text_file && shell.was_chosen(*path)));
    if (!allowed)
        return call.responder.reject(fmt::format("不允许访问此路径: {}", *path));
    if (!text_file)
        return answer_unknown(call);

    Responder responder = call.responder;
    if (command == "write_text_file") {
        // Refused before the file is opened: a write without its text would empty the file.
        const auto given = call.args.find("contents");
        if (given == call.args.end() || !given->is_string())
            return call.responder.reject("缺少要写入的文本内容");
        std::string contents = given->get<std::string>();
        const auto append_flag = call.args.find("append");
        const bool append = append_flag != call.args.end() && append_flag->is_boolean() && append_flag->get<bool>();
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
