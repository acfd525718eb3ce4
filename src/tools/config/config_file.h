// The write rule of the managed tools' own configuration files: every writer of such a file (the
// provider switch, the MCP list sync) holds the file's ConfigFileLock, keeps what the file holds
// besides its own members, and replaces it whole through a temporary sibling with owner-only mode,
// since every one of these files holds a key.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// The JSON form of these files: two-space indentation, member names in ascending byte order at
// every level, non-ASCII text as UTF-8, no line break after the closing brace.
std::string config_json_text(const json& object);

// The largest configuration file read: ~/.claude.json keeps every project's history and grows to
// megabytes, but no tool's settings come near this.
inline constexpr std::uintmax_t max_config_file_bytes = 32u << 20;

// The whole file, or none when it does not exist (nor its folder). Fails with "读取配置文件失败
// {path}: {reason}" when it exists but cannot be read: the system's error, "不是普通文件" for a
// pipe, socket or device (never opened), or "文件过大（…）" past max_config_file_bytes. Any thread.
Result<std::optional<std::string>> read_config_file(const std::filesystem::path& target);

// Writes `old_content` to a new file "{name}.{YYYYMMDD-HHMMSS}.bak" in `folder` (local time; "-2",
// "-3" … after the time when that name is taken, so no copy ever replaces another), mode 0600,
// making a missing folder 0700. Answers the copy's path. Fails with "备份配置文件失败 {path}:
// {reason}" and leaves no part of a copy behind. Any thread.
Result<std::filesystem::path> write_dated_backup(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view old_content);

// Copies what the file held beside it with write_dated_backup, before a writer replaces a file
// whose content it cannot read. The caller holds the target's lock.
Result<std::filesystem::path> back_up_config_file(const std::filesystem::path& target, std::string_view old_content);

// What the user reads about such a copy: "原文件无法解析，已备份到 {path}".
std::string reset_backup_note(const std::filesystem::path& backup);

// The notes of the copies a write made (reset_backup_note), in the order the files were written;
// empty when every file could be kept.
using ConfigNotes = std::vector<std::string>;

// `error` with the notes of the copies made before it came about after its text ("{text}；{note}"
// for each): a write that fails after a backup still says where the copy went.
Error with_backup_notes(Error error, const ConfigNotes& notes);

// replace_config_file, answering `notes` (the copies this write made); a failure's text carries
// them (with_backup_notes). The caller holds the target's lock.
Result<ConfigNotes> replace_config_file_noting(const std::filesystem::path& target, std::string_view bytes,
                                               ConfigNotes notes);

// Replaces `target` with `bytes` as write_file_atomically does (and with its texts), owner-only: a
// new file gets mode 0600, an existing one loses its group and other bits. A target without its
// owner's write bit is the user's read-only mark and is refused with "重命名文件失败: {system
// error}", leaving it as it was. The caller holds the target's lock.
Result<> replace_config_file(const std::filesystem::path& target, std::string_view bytes);

// Takes the target's lock, reads the JSON object it holds, lets `change` set its members, and
// writes the object back; every other member stays. A missing or blank file starts as {}. A file
// that holds anything else (not JSON, JSON that is not an object) is backed up and starts as {};
// the answer then holds the copy's note. A file that cannot be read is left alone and its read
// error answered. Comments in the old file are read over and not written back. Any thread.
Result<ConfigNotes> update_config_json(const std::filesystem::path& target,
                                       const std::function<void(json& object)>& change);

}  // namespace orvane::tools
