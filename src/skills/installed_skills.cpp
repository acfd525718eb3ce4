/*
 * Reads the skills folder afresh on each call and turns its entries into a sorted list of slugs.
 * The folder comes from skills_dir; get_installed_skills scans it and judges each entry by two
 * marker files, keeping nothing between calls.
 */
#include "skills/installed_skills.h"

#include "core/utf8.h"
#include "platform/paths.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace orvane::skills {

std::filesystem::path skills_dir()
{
    auto data = platform::app_data_dir();
    return (data.empty() ? std::filesystem::path(".") : data) / "skills";
}

Result<std::vector<InstalledSkill>> get_installed_skills()
{
    const auto folder = skills_dir();
    std::error_code error;
    // With an error code this answers false instead of throwing, so a folder whose status cannot
    // be read also gives the empty list.
    if (!std::filesystem::exists(folder, error))
        return std::vector<InstalledSkill>{};
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return fail(fmt::format("读取失败: {}", error.message()), folder.string());
    std::vector<InstalledSkill> skills;
    for (const auto& entry : entries) {
        auto slug = entry.path().filename().string();
        if (!is_utf8(slug))
            continue;
        std::error_code ignored;
        // ".saved_only" wins even when SKILL.md is there too. A plain file can hold neither, so it
        // is listed as saved only.
        const bool saved_only = std::filesystem::exists(entry.path() / ".saved_only", ignored) ||
                                !std::filesystem::exists(entry.path() / "SKILL.md", ignored);
        skills.push_back({std::move(slug), saved_only});
    }
    std::stable_sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.slug < b.slug; });
    return skills;
}

// FIXME: the skill use log and its event are not built yet; uses are not recorded.
void log_skill_invoke(const db::Database&, std::string_view, std::string_view, std::string_view) {}

// FIXME: skill descriptions are not embedded yet.
void index_skill_embeddings(const db::Database&) {}

}  // namespace orvane::skills
