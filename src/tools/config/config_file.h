// The write rule of the managed tools' own configuration files: every writer of such a file (the
// provider switch, the MCP list sync) holds the file's ConfigFileLock, keeps what the file holds
// besides its own members, and replaces it whole through a temporary sibling, keeping the file's
// mode (a new one is the owner's only; one the write puts a key or token into loses its group and
// other bits).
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

struct JsonMemberEdit;  // tools/config/json_text_edit.h
class SwitchGuard;      // tools/config/switch_record.h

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
// making a missing folder 0700. A copy of the same name that already holds these bytes is answered
// instead of a new one, so a file kept unchanged through many writes has one copy. Answers the
// copy's path. Fails with "备份配置文件失败 {path}: {reason}" and leaves no part of a copy behind;
// a kill leaves at most its draft (dated_backup_draft), never a part of a copy under a dated name.
// Any thread; writers of one name hold its file's lock.
// `covers`, when given, is asked about copies of other content (up to 16 of them, each at most
// max_config_file_bytes): one it answers true for is answered too, as a copy that holds all this
// write would lose (a writer whose edit of the copy gives the same text as its edit of the file
// loses nothing but its own values).
using CopyCovers = std::function<bool(std::string_view copy)>;
Result<std::filesystem::path> write_dated_backup(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view old_content, const CopyCovers& covers = {});

// The dated copies of `name` in `folder` (write_dated_backup's names), oldest first, at most 16.
std::vector<std::filesystem::path> dated_copies(const std::filesystem::path& folder, std::string_view name);

// The draft a copy of `name` in `folder` is written to before it takes its dated name: a regular
// file of this user there is what a killed copy left, which start-up removes.
std::filesystem::path dated_backup_draft(const std::filesystem::path& folder, std::string_view name);

// Copies what the file held beside it with write_dated_backup, before a writer replaces a file
// whose content it cannot read. A target the write would refuse (refuse_read_only_config_file) is
// answered with that refusal and gets no copy. The caller holds the target's lock.
Result<std::filesystem::path> back_up_config_file(const std::filesystem::path& target, std::string_view old_content,
                                                  const CopyCovers& covers = {});

// The program's own folder of copies kept before a writer changed what it did not write:
// app_data_dir()/config-backups.
std::filesystem::path config_backups_dir();

// The name a copy of `target` takes there: the file's path below the home folder with "/" as "_"
// and without its leading dot ("claude.json", "codex_config.json"); the file's own name for a file
// outside the home folder.
std::string config_backup_name(const std::filesystem::path& target);

// What the user reads about such a copy: "原文件无法解析，已备份到 {path}".
std::string reset_backup_note(const std::filesystem::path& backup);

// The notes of the copies a write made (reset_backup_note), in the order the files were written;
// empty when every file could be kept.
using ConfigNotes = std::vector<std::string>;

// `error` with the notes of the copies made before it came about after its text ("{text}；{note}"
// for each): a write that fails after a backup still says where the copy went.
Error with_backup_notes(Error error, const ConfigNotes& notes);

// Whether a write puts a key or token into the file. Such a file is the owner's alone: its group
// and other bits are cleared (the owner's stay) before the text goes in, and the answer says so
// (secret_file_mode_note). Any other file keeps its mode.
enum class HoldsSecret { No, Yes };

// replace_config_file, answering `notes` (the copies this write made) and, for a file that lost
// group or other bits, its secret_file_mode_note; a failure's text carries them
// (with_backup_notes). The caller holds the target's lock.
Result<ConfigNotes> replace_config_file_noting(const std::filesystem::path& target, std::string_view bytes,
                                               ConfigNotes notes, HoldsSecret holds = HoldsSecret::No);

// For a file a writer leaves as it is although it holds the writer's key or token (it held it
// already): its group and other bits are cleared as replace_config_file_noting clears them, and
// `notes` gets the note. A failure is logged. The caller holds the target's lock.
void keep_secret_file_private(const std::filesystem::path& target, ConfigNotes& notes);

// "{path} 中写有密钥，已取消同组和其他用户的访问权限（{old mode} → {new mode}）".
std::string secret_file_mode_note(const std::filesystem::path& target, unsigned old_mode, unsigned new_mode);

// Fails as replace_config_file does for a target the user marked read-only (no owner write bit),
// so that a writer stops before it makes a copy no write would follow.
Result<> refuse_read_only_config_file(const std::filesystem::path& target);

// Replaces `target` with `bytes` as write_file_atomically does (and with its texts): a new file
// gets mode 0600, an existing one keeps its mode (only its owner's bits for HoldsSecret::Yes). A target without its
// owner's write bit is the user's read-only mark and is refused with "重命名文件失败: {system
// error}", leaving it as it was. The caller holds the target's lock.
Result<> replace_config_file(const std::filesystem::path& target, std::string_view bytes,
                             HoldsSecret holds = HoldsSecret::No);

// Fails with "配置文件 {path} {cause}，未作修改" when `target` holds valid JSON that no edit can carry
// (a number no double holds, nesting too deep), or with its read error; a missing file passes. A
// writer of several files checks each before the first is written. Takes the target's lock.
Result<> refuse_json_file_it_cannot_carry(const std::filesystem::path& target);

// Runs `write` as one change of every configuration file it replaces (replace_config_file on this
// thread): each file's new content is written in full beside it first ("{name}.staged.tmp", swept
// at start), and only once all are written are they renamed into place, under all their locks, so
// a full disk or any other failure while writing leaves every file as it was. Before the renames,
// each file is checked to hold still what `write` read of it (read_config_file): one another
// program wrote meanwhile would lose that write, so `write` runs again from the files as they are
// now (a few times; then "配置文件 {path} 正被其他程序改写，未作修改"). A rename that fails after others
// succeeded puts those files back as they were read. Inside another such run, `write` joins it.
// Answers `write`'s result, or the rename's error with its notes (with_backup_notes).
Result<ConfigNotes> write_config_files_together(const std::function<Result<ConfigNotes>()>& write);

// Runs `then` once what was written so far is in place: at once, or, inside
// write_config_files_together, after its renames (never when they fail or `write` failed).
void once_written(std::function<void()> then);

// The member edits a writer makes of the object a file holds.
using JsonEditsOf = std::function<std::vector<JsonMemberEdit>(const json& object)>;

// Takes the target's lock, reads the JSON object it holds (read_json_file_content: comments, a
// trailing comma, names given twice and a byte-order mark are read as the tools read them), and
// applies the edits `edits_of` makes of it at the level of members (edit_json_members), so every
// byte the edits do not reach stays. A missing or blank file starts as {} and is written in the form
// of config_json_text. A file that holds no JSON or no object is backed up and written afresh from
// {}; the answer then holds the copy's note. A valid file that cannot be edited safely, with a
// number no double holds or nested too deep, is refused and left as it is: "配置文件 {path}
// {cause}，未作修改". A file that cannot be read is left alone and its read error answered. Edits
// that change nothing write nothing. With a `guard` (the provider switch), the members the edits
// replace pass it first (SwitchGuard::before_write), and what the file then holds is recorded.
// Any thread.
Result<ConfigNotes> update_config_json(const std::filesystem::path& target, const JsonEditsOf& edits_of,
                                       const SwitchGuard* guard = nullptr);

// A JSON value as a switch compares it: a string's text, else its compact JSON; none for a
// discarded value.
std::optional<std::string> json_value_text(const json& value);

}  // namespace orvane::tools
