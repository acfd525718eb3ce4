#include "memory/tool_memory_files.h"

#include "core/files/atomic_write.h"
#include "core/files/in_place_write.h"
#include "core/files/private_folders.h"
#include "core/files/read_to_end.h"
#include "core/files/regular_file.h"
#include "core/process/descriptor.h"
#include "core/text/charset_text.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "platform/paths.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::memory {

namespace fs = std::filesystem;

namespace {

struct ToolFiles {
    std::string_view tool_id;
    std::string_view folder;  // under the home folder; empty for the home folder itself
    std::vector<std::string_view> names;
};

const std::array<ToolFiles, 3>& tool_files()
{
    static const auto& table = *new std::array<ToolFiles, 3>{{  // never destroyed: tasks read it
        {"claude-code", "", {"CLAUDE.md"}},  // and .claude/MEMORY.md, added below
        {"openclaw", ".openclaw", {"AGENTS.md", "SOUL.md", "MEMORY.md", "USER.md", "TOOLS.md"}},
        {"rederi-agent", ".rederi", {"AGENTS.md", "SOUL.md", "MEMORY.md", "USER.md"}},
    }};
    return table;
}

std::string path_text(const fs::path& path)
{
    return lossy_utf8(path.native());
}

constexpr std::string_view not_utf8_text = "不是 UTF-8 文本";

// Why a file that is there cannot be shown, in the user's words.
std::string unreadable_text(const FileError& error)
{
    if (error.code == EFBIG)
        return fmt::format("文件过大（{:.1f} MiB，上限 {} MiB）", static_cast<double>(error.size) / (1u << 20),
                           max_memory_file_bytes >> 20);
    return file_error_text(error);
}

// The size on disk of what stands at `path`, 0 when it cannot be told.
std::uint64_t size_on_disk(const fs::path& path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool is_missing(const FileError& error)
{
    return error.code == ENOENT || error.code == ENOTDIR;
}

// Whether a link or copy may stand beside the file: the file system refuses hard links.
bool links_refused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == ENOSYS;
}

// Keeps what the file holds now as "{name}.{YYYYMMDD-HHMMSS}.bak" beside it ("-2", "-3" … after the
// time when that name is taken): a hard link, which a save's rename leaves holding the old bytes,
// else a copy. Answers the copy's path.
Result<fs::path> keep_dated_copy(const fs::path& file)
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(now));
    const std::string name = file.filename().string();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const fs::path copy = file.parent_path() / (attempt == 1 ? fmt::format("{}.{}.bak", name, stamp)
                                                                 : fmt::format("{}.{}-{}.bak", name, stamp, attempt));
        if (::link(file.c_str(), copy.c_str()) == 0)
            return copy;
        const int error = errno;
        if (error == EEXIST)
            continue;
        if (!links_refused(error))
            return fail(fmt::format("无法备份原文件: {}", system_error_text(error)), copy.string());
        std::error_code copied;
        if (fs::copy_file(file, copy, fs::copy_options::none, copied))
            return copy;
        if (copied == std::errc::file_exists)
            continue;
        return fail(fmt::format("无法备份原文件: {}", system_error_text(copied)), copy.string());
    }
    return fail("无法备份原文件: 备份文件名已用尽", file.string());
}

std::string modified_text(const fs::path& path)
{
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error)
        return "-";
    const auto system = std::chrono::file_clock::to_sys(time);
    return fmt::format("{:%Y-%m-%d %H:%M}", fmt::localtime(std::chrono::system_clock::to_time_t(system)));
}

// Whether some tool's list names `path`, compared after lexical normalisation, so "a/./b" and
// "a//b" match but a path through a different folder never does.
bool is_listed_memory_file(const fs::path& path)
{
    const auto wanted = path.lexically_normal();
    for (const auto& tool : tool_files()) {
        auto files = list_tool_memory_files(tool.tool_id);
        if (!files)
            continue;
        for (const auto& file : *files)
            if (file.path.lexically_normal() == wanted)
                return true;
    }
    return false;
}

}  // namespace

Result<std::vector<ToolMemoryFile>> list_tool_memory_files(std::string_view tool_id)
{
    const auto unsupported = [&] { return fail(fmt::format("工具 {} 不支持记忆文件", tool_id)); };
    const auto* tool = std::ranges::find(tool_files(), tool_id, &ToolFiles::tool_id);
    if (tool == tool_files().end())
        return unsupported();
    const fs::path home = platform::home_dir();
    if (home.empty())
        return unsupported();
    std::vector<ToolMemoryFile> files;
    const fs::path folder = tool->folder.empty() ? home : home / tool->folder;
    for (const auto name : tool->names)
        files.push_back({std::string(name), folder / name});
    if (tool_id == "claude-code")
        files.push_back({"MEMORY.md", home / ".claude" / "MEMORY.md"});
    return files;
}

MemoryFileText read_memory_file(const fs::path& path)
{
    MemoryFileText file;
    const auto cannot_show = [&](const FileError& error) {
        if (is_missing(error))
            return file;
        // A file whose read did not answer is not looked at again: its size is not known.
        file.size = error.code == EFBIG ? error.size : error.code == EAGAIN ? 0 : size_on_disk(path);
        file.unreadable = unreadable_text(error);
        return file;
    };
    auto read = read_regular_file(path, max_memory_file_bytes);
    if (!read)
        return cannot_show(read.error());
    std::string bytes = std::move(*read);
    file.size = bytes.size();
    if (is_utf8(bytes)) {
        file.content = std::move(bytes);
        return file;
    }
    // A text file holds no NUL; without one, bytes that all decode as GBK are such a text.
    if (bytes.find('\0') == std::string::npos)
        if (auto decoded = decode_strictly("windows-936", bytes)) {
            file.content = std::move(*decoded);
            file.encoding = "GBK";
            return file;
        }
    file.unreadable = std::string(not_utf8_text);
    return file;
}

Result<std::vector<MemoryFileInfo>> get_memory_files(std::string_view tool_id)
{
    const auto files = TRY(list_tool_memory_files(tool_id));
    std::vector<MemoryFileInfo> infos;
    for (const auto& file : files) {
        auto text = read_memory_file(file.path);
        infos.push_back({file.name, path_text(file.path), std::move(text.content), modified_text(file.path), text.size,
                         std::move(text.encoding), std::move(text.unreadable)});
    }
    return infos;
}

Result<std::optional<fs::path>> save_memory_file(const fs::path& path, std::string_view content)
{
    if (!is_listed_memory_file(path))
        return fail(fmt::format("保存失败: 不是受管工具的记忆文件: {}", path_text(path)));
    // The list names a tool's files before the tool has made its folder (~/.claude in a fresh
    // home): the first save makes it, for the owner only, as the tool itself would.
    if (auto folder = create_private_folders(path.lexically_normal().parent_path()); !folder)
        return fail(fmt::format("保存失败: {}", folder.error().text), folder.error().detail);
    // A file the page could not show as it is was never in the editor: its bytes are kept first.
    // Only a regular file is kept; anything else the write itself refuses.
    std::optional<fs::path> copy;
    const auto present = read_memory_file(path);
    std::error_code error;
    if ((present.unreadable || present.encoding != "UTF-8") && fs::is_regular_file(path, error)) {
        auto kept = keep_dated_copy(path);
        if (!kept)
            return fail(fmt::format("保存失败: {}", kept.error().text), kept.error().detail);
        copy = std::move(*kept);
    }
    if (auto written = write_file_atomically(path, content); !written) {
        // The copy is a second name of the untouched file: it goes, or a later edit of the file in
        // place would change it too.
        if (copy)
            fs::remove(*copy, error);
        return fail(fmt::format("保存失败: {}", written.error().text), written.error().detail);
    }
    return copy;
}

Result<> append_to_memory_file(const fs::path& path, std::string_view text)
{
    if (auto folder = create_private_folders(path.lexically_normal().parent_path()); !folder)
        return std::unexpected(std::move(folder).error());
    if (const auto present = read_memory_file(path); present.encoding != "UTF-8" || present.unreadable == not_utf8_text)
        return fail(fmt::format("记忆文件{}", not_utf8_text), path_text(path));
    // A pipe, device or folder in the file's place is refused unopened, so it cannot hold the chat.
    auto file = open_regular_file_for_writing(path, WriteOpen::Append, 0600);
    if (!file)
        return fail(file_error_text(file.error()), path_text(path));
    if (const int error = write_all(file->get(), text); error != 0)
        return fail(system_error_text(error), path_text(path));
    return {};
}

Result<> delete_memory_file(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(fs::status(path, error)))
        return fail(fmt::format("文件不存在: {}", path_text(path)));
    const std::string name = path.has_filename() && is_utf8(path.filename().native()) ? path.filename().native() : "";
    if (!name.ends_with(".md"))
        return fail(fmt::format("仅允许删除 .md 记忆文件，拒绝删除: {}", name));
    if (!is_listed_memory_file(path))
        return fail(fmt::format("删除失败: 不是受管工具的记忆文件: {}", path_text(path)));
    if (!fs::remove(path, error))
        return fail(fmt::format("删除失败: {}", error ? system_error_text(error) : system_error_text(ENOENT)));
    return {};
}

}  // namespace orvane::memory
