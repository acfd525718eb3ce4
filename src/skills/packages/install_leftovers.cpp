#include "skills/packages/install_leftovers.h"

#include "platform/paths.h"
#include "skills/library/installed_skills.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

// The random part that mkdtemp and the private temporary folder give each name.
constexpr std::size_t random_name_length = 6;

// Removes the folders in `folder` named `prefix` and six characters that belong to this user.
void remove_leftover_folders(const fs::path& folder, std::string_view prefix)
{
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.size() != prefix.size() + random_name_length)
            continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            leftovers.push_back(it->path());
    }
    for (const auto& leftover : leftovers) {
        fs::remove_all(leftover, error);
        if (error)
            spdlog::warn("[skills] 无法清理中断安装留下的目录 {}: {}", leftover.string(), error.message());
        else
            spdlog::info("[skills] 已清理中断安装留下的目录: {}", leftover.string());
    }
}

}  // namespace

fs::path skill_staging_dir()
{
    return skills_dir().parent_path() / ".skills-staging";
}

void sweep_skill_install_leftovers()
{
    remove_leftover_folders(skill_staging_dir(), staging_folder_prefix);
    if (const auto temp = platform::private_temp_dir())
        remove_leftover_folders(*temp, upload_folder_prefix);
}

}  // namespace orvane::skills
