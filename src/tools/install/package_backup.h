// The installed package folder set aside while npm or a bundle writes a new one, put back when the
// new one fails, and removed once it works. Backups are siblings named "{name}.old-{unix seconds}"
// (for "@scope/name" inside the scope's folder), so a later run finds and clears leftovers.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::tools {

// Renames the package folder `package_dir` to its backup name and answers the backup; none when
// there is no package folder or the rename fails (logged).
std::optional<std::filesystem::path> move_package_aside(const std::filesystem::path& package_dir);

// Puts `backup` back as `package_dir`, first removing what a failed run left there. Answers
// whether the backup is back; false leaves the backup where it is (logged), and the caller must
// then keep it out of remove_package_backups. Nothing to do (true) without a backup, or when it is
// gone.
bool restore_package_backup(const std::filesystem::path& package_dir, const std::optional<std::filesystem::path>& backup);

// Removes every "{name}.old-*" sibling of `package_dir` except `keep`. Failures are ignored.
void remove_package_backups(const std::filesystem::path& package_dir,
                            const std::optional<std::filesystem::path>& keep = std::nullopt);

}  // namespace orvane::tools
