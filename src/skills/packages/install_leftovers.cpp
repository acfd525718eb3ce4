#include "skills/packages/install_leftovers.h"

#include "platform/paths.h"
#include "skills/library/installed_skills.h"

#include <spdlog/spdlog.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::skills {

namespace fs = std::filesystem;

namespace {

// The random part that mkdtemp and the private temporary folder give each name.
constexpr std::size_t random_name_length = 6;

// Moves a reinstall's set-aside skill in `staging` back into the skills folder when its folder
// there is missing. False when a set-aside skill is left that must not be removed.
bool put_back_set_aside_skill(const fs::path& staging)
{
    std::error_code error;
    const auto old_copy = staging / set_aside_folder_name;
    if (!fs::is_directory(fs::symlink_status(old_copy, error)))
        return true;
    std::string name;
    if (std::ifstream in(staging / set_aside_name_file, std::ios::binary); in)
        name.assign(std::istreambuf_iterator<char>(in), {});
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        spdlog::warn("[skills] 中断安装留下的旧技能无法确定原位置，已保留: {}", old_copy.string());
        return false;
    }
    const auto target = skills_dir() / name;
    if (fs::exists(fs::symlink_status(target, error)))
        return true;
    fs::create_directories(target.parent_path(), error);
    fs::rename(old_copy, target, error);
    if (error) {
        spdlog::warn("[skills] 无法恢复中断安装前的技能 {}: {}", target.string(), error.message());
        return false;
    }
    spdlog::info("[skills] 已恢复中断安装前的技能: {}", target.string());
    return true;
}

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
        if (prefix == staging_folder_prefix && !put_back_set_aside_skill(leftover))
            continue;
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
