#include "tools/install/package_backup.h"

#include <chrono>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <string>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

std::string backup_prefix(const fs::path& package_dir) { return package_dir.filename().string() + ".old-"; }

}  // namespace

std::optional<fs::path> move_package_aside(const fs::path& package_dir)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(package_dir, error)))
        return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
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
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(package_dir.parent_path(), error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix) && (!keep || it->path() != *keep))
            doomed.push_back(it->path());
    for (const auto& path : doomed) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace orvane::tools
