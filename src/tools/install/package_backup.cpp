/*
 * Renames a package folder to a timestamped sibling and later renames that sibling back or deletes
 * it. The sibling's name is the whole record: creation, lookup and cleanup share one prefix
 * builder, and the digits after it tell which backup is newest. The path move_package_aside
 * answers is what restore_package_backup takes, or what remove_package_backups is told to keep;
 * restore_interrupted_packages needs no such path and works from the names alone. Presence is
 * tested with symlink_status, which follows no link, so a dangling link still counts as present.
 */
#include "tools/install/package_backup.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <string>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view backup_marker = ".old-";

// A path ending in a separator has an empty filename(), which would leave just the marker as
// prefix, so `package_dir` must come without one.
std::string backup_prefix(const fs::path& package_dir) { return package_dir.filename().string() + std::string(backup_marker); }

// The backup's seconds, or -1 for a name that is not "{name}.old-{digits}".
long long backup_seconds(std::string_view file_name, std::string_view prefix)
{
    // Eighteen digits at most: 999999999999999999 still fits in a long long, so the sum below
    // cannot overflow. A name that ends right after the prefix has no digits and is refused.
    if (!file_name.starts_with(prefix) || file_name.size() == prefix.size() || file_name.size() - prefix.size() > 18)
        return -1;
    long long seconds = 0;
    for (const char c : file_name.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return -1;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

// The newest "{name}.old-{seconds}" sibling of `package_dir`, or none.
std::optional<fs::path> newest_backup(const fs::path& package_dir)
{
    const auto prefix = backup_prefix(package_dir);
    std::optional<fs::path> newest;
    long long newest_seconds = -1;
    std::error_code error;
    for (fs::directory_iterator it(package_dir.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const auto seconds = backup_seconds(it->path().filename().string(), prefix);
        // Compares numbers, not text: 1000 beats 900. Names that do not parse give -1 and never
        // pass the starting value.
        if (seconds > newest_seconds) {
            newest_seconds = seconds;
            newest = it->path();
        }
    }
    return newest;
}

}  // namespace

std::optional<fs::path> move_package_aside(const fs::path& package_dir)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(package_dir, error)))
        return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as 0, since a minus sign in the name would make
    // backup_seconds refuse it and the backup could not be found again.
    const auto backup = package_dir.parent_path() /
                        fmt::format("{}{}", backup_prefix(package_dir), std::max<long long>(seconds, 0));
    // Two backups within one second would collide: the rename then fails rather than overwrite.
    if (fs::exists(fs::symlink_status(backup, error))) {
        spdlog::warn("[upgrade] 无法挪走旧目录 {}: {} 已存在", package_dir.string(), backup.string());
        return std::nullopt;
    }
    fs::rename(package_dir, backup, error);
    if (error) {
        spdlog::warn("[upgrade] 无法挪走旧目录 {}: {}", package_dir.string(), error.message());
        return std::nullopt;
    }
    spdlog::info("[upgrade] 已将旧目录挪到 {}", backup.string());
    return backup;
}

bool restore_package_backup(const fs::path& package_dir, const std::optional<fs::path>& backup)
{
    std::error_code error;
    if (!backup || !fs::exists(fs::symlink_status(*backup, error)))
        return true;
    // rename cannot replace a folder that has contents, so the half-written one goes first. If
    // that fails, the backup is not touched.
    if (fs::exists(fs::symlink_status(package_dir, error))) {
        fs::remove_all(package_dir, error);
        if (error) {
            spdlog::warn("[install] 清理本次安装留下的半截目录失败，保留现状不覆盖 {}: {}", package_dir.string(),
                         error.message());
            return false;
        }
        spdlog::info("[install] 已清理本次安装留下的半截目录 {}", package_dir.string());
    }
    fs::rename(*backup, package_dir, error);
    if (error) {
        spdlog::warn("[install] 恢复旧目录失败 {} -> {}: {}", backup->string(), package_dir.string(), error.message());
        return false;
    }
    spdlog::info("[install] 已回滚旧目录 {}", package_dir.string());
    return true;
}

void remove_package_backups(const fs::path& package_dir, const std::optional<fs::path>& keep)
{
    const auto prefix = backup_prefix(package_dir);
    std::error_code error;
    const auto last_copy = fs::exists(fs::symlink_status(package_dir, error)) ? std::nullopt : newest_backup(package_dir);
    if (last_copy)
        spdlog::warn("[install] {} 不存在，保留其最后一份备份 {}", package_dir.string(), last_copy->string());
    // Gathered first and deleted afterwards, because removing entries from a folder while
    // iterating over it leaves open what the iterator still sees.
    std::vector<fs::path> doomed;
    // `keep` is compared as a path, element by element, so it must be spelled with the same parent
    // as `package_dir`, as move_package_aside builds it.
    for (fs::directory_iterator it(package_dir.parent_path(), error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix) && (!keep || it->path() != *keep) &&
            (!last_copy || it->path() != *last_copy))
            doomed.push_back(it->path());
    for (const auto& path : doomed) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

std::vector<fs::path> restore_interrupted_packages(const fs::path& node_modules)
{
    // The package folders that backups name: "{name}.old-{seconds}" directly inside node_modules,
    // and inside each "@scope" folder.
    std::vector<fs::path> packages;
    const auto collect = [&](const fs::path& folder) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // The last marker splits the name: "a.old-5.old-9" is a backup of "a.old-5". A marker
            // at position 0 would leave no package name.
            const auto marker = name.rfind(backup_marker);
            if (marker == std::string::npos || marker == 0 ||
                backup_seconds(name, name.substr(0, marker + backup_marker.size())) < 0)
                continue;
            const auto package = folder / name.substr(0, marker);
            if (std::find(packages.begin(), packages.end(), package) == packages.end())
                packages.push_back(package);
        }
    };
    collect(node_modules);
    std::error_code error;
    for (fs::directory_iterator it(node_modules, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with('@') && it->is_directory(error))
            collect(it->path());

    std::vector<fs::path> restored;
    for (const auto& package : packages) {
        std::error_code missing;
        // A package that is present keeps its place, and its backups are left alone here.
        if (fs::exists(fs::symlink_status(package, missing)))
            continue;
        const auto backup = newest_backup(package);
        if (!backup)
            continue;
        fs::rename(*backup, package, error);
        if (error) {
            spdlog::warn("[install] 无法把中断安装前的旧版本 {} 放回 {}: {}", backup->string(), package.string(), error.message());
            continue;
        }
        spdlog::info("[install] 已把中断安装前的旧版本放回 {}", package.string());
        restored.push_back(package);
    }
    return restored;
}

}  // namespace orvane::tools
