// Rewrites files so that a reader sees the old content or the new one, never a mix.
#pragma once
#include "core/result.h"
#include <filesystem>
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

}  // namespace orvane
