// Rewrites files so that a reader sees the old content or the new one, never a mix.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The temporary sibling of `target`: its extension replaced by "tmp", or ".tmp" appended to a name
// without extension ("settings.json" → "settings.tmp", "config" → "config.tmp").
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Removes `path` when it is a regular file of this user, as a killed write leaves its temporary
// sibling (anything else standing there is not the program's and stays), and logs
// "已清理中断写入留下的临时文件: {path}". Answers whether it removed it. For start-up; the caller
// holds the lock of the file the sibling belongs to, if it has one.
bool remove_interrupted_write(const std::filesystem::path& path);

// The file a write to `target` replaces: `target` itself, or, when it is a symbolic link, the file
// its chain of links ends at (which need not exist). Fails on a loop of links, and where a link
// leads into a folder on a mount that does not answer (check_folder_answers).
Result<std::filesystem::path> final_link_target(const std::filesystem::path& target);

// Replaces `target` with `bytes` through the temporary sibling (fsynced) and a rename, creating
// missing parent folders, and logs "配置已写入: {}" on success. A `target` that is a symbolic link
// stays one: the file final_link_target names is replaced, through a sibling in its own folder. A
// target that is there but no regular file (a folder, a pipe, a socket, a device) is refused before
// anything is written. On failure the target is untouched, no temporary file is left, and the text
// is "创建目录失败 {folder}: {error}", "写入临时文件失败: {error}" or "重命名文件失败: {error}"
// ("重命名文件失败: 不是普通文件" for such a target), or "写入文件失败: 文件暂时无法读取" when a folder on the
// way lies on a mount that does not answer (check_folder_answers). Any thread; callers racing on
// one file hold that file's lock. `mode` applies to a newly created file (under the umask); a
// replaced file keeps its mode, or with ReplacedMode::OwnerOnly only its owner's bits (the new
// content never has more: the sibling is created with them). Callers writing secrets pass
// owner_read | owner_write and OwnerOnly.
enum class ReplacedMode { Keep, OwnerOnly };
Result<> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read,
                               ReplacedMode replaced = ReplacedMode::Keep);

// A replacement written in full and made durable under a temporary name beside the file it will
// replace, not renamed yet: writers of several files write them all before the first is renamed,
// so a full disk fails before any of them changed.
struct StagedReplacement {
    std::filesystem::path temp;
    std::filesystem::path target;  // the file the rename replaces (a link's final target)
};

// The sibling a staged replacement of `target` goes through: "{name}.staged.tmp", one per file, so
// two files that share atomic_temp_path (config.json, config.toml) can be staged together.
std::filesystem::path staged_temp_path(const std::filesystem::path& target);

// write_file_atomically up to its rename, through `temp_of(final target)`; the same refusals and
// texts. A failure leaves no temporary file.
Result<StagedReplacement> stage_file_replacement(const std::filesystem::path& target, std::string_view bytes,
                                                 std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                               std::filesystem::perms::owner_write |
                                                                               std::filesystem::perms::group_read |
                                                                               std::filesystem::perms::others_read,
                                                 ReplacedMode replaced = ReplacedMode::Keep,
                                                 std::filesystem::path (*temp_of)(const std::filesystem::path&) = atomic_temp_path);

// The rename of a staged replacement, made durable and logged as write_file_atomically does;
// "重命名文件失败: {error}" on failure, the temporary file then removed.
Result<> commit_staged_replacement(const StagedReplacement& staged);

// The rename of a staged replacement, made only while the target still holds `expected` (none: no
// file there): the file it replaces is checked to be that one (read up to `max_bytes`), through an
// exchange of the two names where the file system has one, so a write another program made since
// it was read is never lost. Answers false when the target holds something else, which then stays
// (the staged file is left for the caller to discard); else as commit_staged_replacement.
Result<bool> commit_staged_replacement_over(const StagedReplacement& staged, const std::optional<std::string>& expected,
                                            std::uintmax_t max_bytes);

// Removes a staged replacement's temporary file: the target stays as it was.
void discard_staged_replacement(const StagedReplacement& staged);

}  // namespace orvane
