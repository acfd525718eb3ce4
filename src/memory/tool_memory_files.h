// The memory files of the managed tools (their instruction and memory notes): which files each tool
// keeps, reading them for the memory view, and saving or deleting only those files.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::memory {

struct ToolMemoryFile {
    std::string name;  // the file name, "MEMORY.md" for the one facts are appended to
    std::filesystem::path path;
};

// The tool's memory files under the home folder, in a fixed order per tool ("claude-code",
// "openclaw", "rederi-agent"); each list has exactly one "MEMORY.md". Touches no file. Fails with
// "工具 {} 不支持记忆文件" for any other tool or when there is no home folder. Any thread.
Result<std::vector<ToolMemoryFile>> list_tool_memory_files(std::string_view tool_id);

// A memory file read whole to be shown: larger ones are no notes and are not read into the page.
inline constexpr std::uintmax_t max_memory_file_bytes = 8u << 20;

// A memory file as it can be shown, or why it cannot be.
struct MemoryFileText {
    std::string content;                    // UTF-8; empty when missing or unreadable
    std::uint64_t size = 0;                 // bytes on disk, also of a file that cannot be shown
    std::string encoding = "UTF-8";         // "GBK" for a file written so (as on Chinese Windows)
    std::optional<std::string> unreadable;  // "文件过大（10.4 MiB，上限 8 MiB）", "不是 UTF-8 文本", a system text
    std::string digest;                     // memory_text_digest of the bytes read; empty for a missing file
};

// What a save is told was read: the SHA-256 of the bytes, in hex; the empty text for no file.
std::string memory_text_digest(std::string_view bytes);

// The file at `path`: UTF-8 as it is, else GBK where every byte decodes as GBK, else the reason it
// cannot be shown. A missing file is empty and readable (a save makes it). Never waits on a pipe or
// device. Any thread.
MemoryFileText read_memory_file(const std::filesystem::path& path);

struct MemoryFileInfo {
    std::string name;
    std::string path;
    std::string content;   // as read_memory_file gives it
    std::string modified;  // local "%Y-%m-%d %H:%M", "-" without metadata
    std::uint64_t size = 0;  // bytes on disk
    std::string encoding;
    std::optional<std::string> unreadable;  // set: the page shows the reason and offers no editor
    std::string digest;                     // as MemoryFileText's, which a save hands back
};

// Every listed file of the tool with what it holds now, missing files included. Fails as
// list_tool_memory_files. Any thread.
Result<std::vector<MemoryFileInfo>> get_memory_files(std::string_view tool_id);

// Replaces the memory file at `path` with `content` as UTF-8 (through a temporary sibling and a
// rename). Only a file that some tool's list names is written; its folder is made (0700, with
// missing ancestors) when the tool has not made it yet. A file there that is not UTF-8 text (larger
// than the bound, of another encoding, unreadable) is first kept whole as a dated copy
// "{name}.{YYYYMMDD-HHMMSS}.bak" beside it (a copy of its own, never a second name of the file),
// whose path is answered; no copy, no save. With `read_digest` (memory_text_digest of what the
// editor opened), a file that holds anything else now, another writer's (a chat's memory note, the
// tool itself), is left as it is: "文件已在外部修改，请重新打开"; so is one that changes between that
// check and the rename. A file the user made read-only (no owner write bit) is refused as the tools'
// files are: "保存失败: 重命名文件失败: {system text}". Fails with "保存失败: {}". Any thread.
inline constexpr std::string_view changed_outside_text = "文件已在外部修改，请重新打开";
Result<std::optional<std::filesystem::path>> save_memory_file(const std::filesystem::path& path,
                                                              std::string_view content,
                                                              std::optional<std::string_view> read_digest = std::nullopt);

// Appends `text` to the memory file at `path` (one of a tool's listed files, as the caller chose
// it), making the file (0600) and its folder (0700, with missing ancestors) when the tool has not
// made them yet, as saving does. Never waits on what stands there (a named pipe is refused, as is
// anything but a regular file), and adds no UTF-8 to a file of another encoding ("记忆文件不是 UTF-8
// 文本"), which would then be neither. Fails with the reason in the user's words ("不是普通文件", the
// system's text), the path in the detail; a failed write may leave part of `text`. Any thread.
Result<> append_to_memory_file(const std::filesystem::path& path, std::string_view text);

// Deletes the memory file at `path`: it must exist ("文件不存在: {}"), its name must end in ".md"
// ("仅允许删除 .md 记忆文件，拒绝删除: {}") and some tool's list must name it; else "删除失败: {}".
Result<> delete_memory_file(const std::filesystem::path& path);

}  // namespace orvane::memory
