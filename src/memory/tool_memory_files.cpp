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
#include <cstdio>
#include <openssl/sha.h>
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

// Keeps `bytes`, what the file holds now, as "{name}.{YYYYMMDD-HHMMSS}.bak" beside it ("-2", "-3" …
// after the time when that name is taken): a file of its own, written whole and never a second name
// of the file, so no later write of the file in place reaches it. Answers the copy's path.
Result<fs::path> keep_dated_copy(const fs::path& file, std::string_view bytes)
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(now));
    const std::string name = file.filename().string();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const fs::path copy = file.parent_path() / (attempt == 1 ? fmt::format("{}.{}.bak", name, stamp)
                                                                 : fmt::format("{}.{}-{}.bak", name, stamp, attempt));
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return fail(fmt::format("无法备份原文件: {}", system_error_text(errno)), copy.string());
        int error = write_all(fd, bytes);
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0) {
            ::unlink(copy.c_str());
            return fail(fmt::format("无法备份原文件: {}", system_error_text(error)), copy.string());
        }
        return copy;
    }
    return fail("无法备份原文件: 备份文件名已用尽", file.string());
}

// Renames `file` to the first free "{name}.{YYYYMMDD-HHMMSS}.bak" beside it ("-2", "-3" …), never
// over another file. Answers the new name.
Result<fs::path> move_aside_dated(const fs::path& file)
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(now));
    const std::string name = file.filename().string();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const fs::path copy = file.parent_path() / (attempt == 1 ? fmt::format("{}.{}.bak", name, stamp)
                                                                 : fmt::format("{}.{}-{}.bak", name, stamp, attempt));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0)
            return copy;
        // A file system without the flag: the name is looked at first.
        if ((errno == EINVAL || errno == ENOSYS) && !fs::exists(fs::symlink_status(copy)) &&
            ::rename(file.c_str(), copy.c_str()) == 0)
            return copy;
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
            return fail(fmt::format("无法备份原文件: {}", system_error_text(errno)), copy.string());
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
    file.digest = memory_text_digest(bytes);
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
                         std::move(text.encoding), std::move(text.unreadable), std::move(text.digest)});
    }
    return infos;
}

std::string memory_text_digest(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

Result<std::optional<fs::path>> save_memory_file(const fs::path& path, std::string_view content,
                                                 std::optional<std::string_view> read_digest)
{
    if (!is_listed_memory_file(path))
        return fail(fmt::format("保存失败: 不是受管工具的记忆文件: {}", path_text(path)));
    // The user's read-only mark is kept, as the switch and the MCP sync keep it on the tools' files.
    if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        return fail(fmt::format("保存失败: 重命名文件失败: {}", system_error_text(EACCES)), path_text(path) + " is read-only");
    // The list names a tool's files before the tool has made its folder (~/.claude in a fresh
    // home): the first save makes it, for the owner only, as the tool itself would.
    if (auto folder = create_private_folders(path.lexically_normal().parent_path()); !folder)
        return fail(fmt::format("保存失败: {}", folder.error().text), folder.error().detail);
    // What the file holds now: none when it is not there.
    std::optional<std::string> held;
    if (auto bytes = read_regular_file(path, max_memory_file_bytes))
        held = std::move(*bytes);
    else if (!is_missing(bytes.error()) && read_digest)
        return fail(fmt::format("保存失败: {}", changed_outside_text), path_text(path));
    if (read_digest && *read_digest != (held ? memory_text_digest(*held) : std::string()))
        return fail(fmt::format("保存失败: {}", changed_outside_text), path_text(path));
    // A file the page could not show as it is was never in the editor: its bytes are kept first.
    // Only a regular file is kept; anything else the write itself refuses.
    // One read here (within the bound) is copied; one past it is moved aside whole under the dated
    // name just before the new content takes its place, so the copy is never a second name of it.
    std::optional<fs::path> copy;
    bool move_aside = false;
    const auto present = read_memory_file(path);
    std::error_code error;
    if ((present.unreadable || present.encoding != "UTF-8") && fs::is_regular_file(path, error)) {
        if (held) {
            auto kept = keep_dated_copy(path, *held);
            if (!kept)
                return fail(fmt::format("保存失败: {}", kept.error().text), kept.error().detail);
            copy = std::move(*kept);
        } else {
            move_aside = true;
        }
    }
    const auto forget_copy = [&] {
        if (copy)
            fs::remove(*copy, error);
    };
    auto staged = stage_file_replacement(path, content);
    if (!staged) {
        forget_copy();
        return fail(fmt::format("保存失败: {}", staged.error().text), staged.error().detail);
    }
    // Replaced only while it still holds what was read here: a writer since then keeps its write.
    // A file too large to be read whole here is not compared, as before.
    Result<bool> renamed = true;
    if (move_aside) {
        auto aside = move_aside_dated(path);
        if (!aside) {
            discard_staged_replacement(*staged);
            return fail(fmt::format("保存失败: {}", aside.error().text), aside.error().detail);
        }
        copy = std::move(*aside);
        renamed = commit_staged_replacement_over(*staged, std::nullopt, max_memory_file_bytes);
        if (!renamed || !*renamed) {
            // Another file took the name meanwhile: the one set aside stays under its dated name.
            discard_staged_replacement(*staged);
            return fail(fmt::format("保存失败: {}", changed_outside_text), copy->string());
        }
        return copy;
    }
    if (held || !fs::exists(path, error))
        renamed = commit_staged_replacement_over(*staged, held, max_memory_file_bytes);
    else if (auto plain = commit_staged_replacement(*staged); !plain)
        renamed = std::unexpected(std::move(plain).error());
    if (!renamed || !*renamed) {
        discard_staged_replacement(*staged);
        forget_copy();
        if (!renamed)
            return fail(fmt::format("保存失败: {}", renamed.error().text), renamed.error().detail);
        return fail(fmt::format("保存失败: {}", changed_outside_text), path_text(path));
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
