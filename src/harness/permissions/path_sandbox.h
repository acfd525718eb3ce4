// The working-folder sandbox the agent's file tools share: turning a tool's path argument into a
// real location inside the working folder (links followed, so no link leads out), backups before a
// write, writes that follow no link, the change summary the user sees before approving, and the
// textual test for local and private host names.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::harness {

// The system's reason for `error` followed by " (os error N)", as the file tools report it.
std::string os_error_text(int error);

// A path as text for messages; bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The absolute, link-free form of `path`, which need not exist: the longest part that resolves,
// followed by the rest. A dangling link is followed to where it points, so the answer names the
// place a write would land. Fails with "无法解析路径: {}".
Result<std::filesystem::path> canonicalize_lenient(const std::filesystem::path& path);

// Whether the resolved `path` is the resolved `folder` or lies below it, whole names compared: the
// sandbox's rule for every file a tool reaches. Both are canonicalize_lenient answers.
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The resolved target of a tool's path argument: blank means the working folder itself (unchanged,
// untested); "~" starts at the home folder; a relative path starts at the working folder; "." and
// ".." are applied before resolving. Fails with "路径越出沙箱（仅允许访问工作目录 {} 内），已拒绝: {}" when
// the resolved target is not the resolved folder or below it (whole names compared), or with
// canonicalize_lenient's text.
Result<std::filesystem::path> resolve_sandboxed_path(const std::filesystem::path& workdir, std::string_view requested);

// The whole file as UTF-8 text; the error's text is the system's reason (no such file, a folder,
// not_utf8_text), "不是普通文件" for a named pipe or device, or "文件过大（{} 字节，上限 64 MiB）" past
// max_text_file_bytes.
inline constexpr std::uintmax_t max_text_file_bytes = 64u << 20;
inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";
Result<std::string> read_utf8_file(const std::filesystem::path& file);

struct Backup {
    std::filesystem::path file;  // workdir/.harness-backup/<UTC stamp>/<path below the folder>
    std::string old_text;
};

// Keeps a copy of `target` (a path that resolve_sandboxed_path answered for `workdir`) before it
// is overwritten. None when there is no file to keep; fails with "读取原文件失败 {}: {}" (not UTF-8,
// a folder, no access), "创建备份目录失败: {}" or "备份原文件失败: {}", leaving the target as it was.
Result<std::optional<Backup>> backup_before_write(const std::filesystem::path& workdir,
                                                  const std::filesystem::path& target);

enum class WriteStep { CreateFolders, WriteFile };
struct WriteFailure {
    WriteStep step;
    std::filesystem::path path;  // the folder that could not be made, or the file
    std::string system_error;
};

// Writes `bytes` as the whole of `target` (created or truncated), making missing folders, opening
// every component below the resolved `workdir` without following a link, so a link swapped in after
// the sandbox check cannot lead the write out of the folder. `target` must lie below `workdir`.
std::expected<void, WriteFailure> write_inside_folder(const std::filesystem::path& resolved_workdir,
                                                      const std::filesystem::path& target, std::string_view bytes);

// The line-by-line summary of a change: "N 处变更:\n" and a listing of at most 250 lines marked " ",
// "-" or "+", "（无变化）" for two empty texts, or a notice for a side above 300 lines.
std::string summarize_change(std::string_view old_text, std::string_view new_text);

// Whether a URL's host names a local, loopback, link-local or private address by its text alone
// (no look-up): localhost and *.localhost, ::1, fe80:…, fc…/fd… IPv6 literals, 0.…, and dotted IPv4
// in 10/8, 127/8, 100.64/10, 169.254/16, 172.16/12 and 192.168/16.
bool is_internal_host(std::string_view host);

}  // namespace orvane::harness
