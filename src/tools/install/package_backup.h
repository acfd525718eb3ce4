// The installed package folder set aside while npm or a bundle writes a new one, put back when the
// new one fails, and removed once it works. Backups are siblings named "{name}.old-{unix seconds}"
// (for "@scope/name" inside the scope's folder), so a later run finds and clears leftovers.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::tools {

// Renames the package folder `package_dir` to its backup name and answers the backup; none when
// there is no package folder or the rename fails (logged).
std::optional<std::filesystem::path> move_package_aside(const std::filesystem::path& package_dir);

// Puts `backup` back as `package_dir`, first removing what a failed run left there. Answers
// whether the backup is back; false leaves the backup where it is (logged), and the caller must
// then keep it out of remove_package_backups. Nothing to do (true) without a backup, or when it is
// gone.
bool restore_package_backup(const std::filesystem::path& package_dir, const std::optional<std::filesystem::path>& backup);

// Removes every "{name}.old-*" sibling of `package_dir` except `keep`, and except the newest one
// while `package_dir` itself is missing: that backup is then the last copy of the package.
// Failures are ignored.
void remove_package_backups(const std::filesystem::path& package_dir,
                            const std::optional<std::filesystem::path>& keep = std::nullopt);

// For each package of the npm folder `node_modules` (scoped ones too) whose folder is missing but
// which has backups, as a run that was killed leaves it, moves its newest backup back. Answers the
// package folders put back. For the start of the program, before any installation runs.
std::vector<std::filesystem::path> restore_interrupted_packages(const std::filesystem::path& node_modules);

}  // namespace orvane::tools
