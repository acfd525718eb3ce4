/*
 * Maps slugs to folders on disk and lists, reads and removes the skills found there. The paths
 * start from skills_dir, and skill_content_folder decides whether a skill's files lie in its own
 * folder or in an npm package beside the skills folder; both listings and the readme go through
 * it. Reading and removing by slug check it with usable_slug before touching the disk, and removal
 * also takes the slug's SkillLock. Nothing is cached between calls.
 */
#include "skills/library/installed_skills.h"

#include "core/text/system_error_text.h"
#include "core/text/text_lines.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "platform/paths.h"
#include "skills/library/skill_lock.h"
#include "skills/library/skill_text.h"
#include "tools/npm/npm_package_name.h"

#include <algorithm>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <system_error>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvane::skills {

namespace fs = std::filesystem;

fs::path skills_dir()
{
    auto data = platform::app_data_dir();
    return (data.empty() ? fs::path(".") : data) / "skills";
}

fs::path npm_skills_prefix()
{
    return skills_dir().parent_path() / "skill-packages";
}

fs::path npm_skill_prefix(std::string_view slug)
{
    // With the data folder /d, the slug "pdf" gives /d/skill-packages/slugs/pdf. The slug is
    // joined unchecked, so a caller must have passed it through usable_slug first.
    return npm_skills_prefix() / "slugs" / std::string(slug);
}

fs::path skill_content_folder(const fs::path& skill_folder)
{
    std::error_code ignored;
    // A SKILL.md of the skill's own wins, even when a ".npm" marker lies beside it.
    if (fs::exists(skill_folder / "SKILL.md", ignored))
        return skill_folder;
    auto marker = read_utf8_file(skill_folder / ".npm", 4096);
    if (!marker)
        return skill_folder;
    // Only a registry name reaches a path: never "..", an absolute path or a link's text.
    const auto spec = tools::parse_npm_package_spec(trim_white_space(*marker));
    if (!spec)
        return skill_folder;
    // The slug's own prefix, else the one prefix that earlier installs shared.
    const auto packages = skill_folder.parent_path().parent_path() / "skill-packages";
    // For /d/skills/pdf the first try is /d/skill-packages/slugs/pdf/node_modules followed by the
    // package name. The path must not end in a slash: filename() would then be empty and both
    // parents one level off.
    for (const auto& package : {packages / "slugs" / skill_folder.filename() / "node_modules" / spec->name,
                                packages / "node_modules" / spec->name})
        if (fs::exists(package / "SKILL.md", ignored))
            return package;
    // With no package found the skill's own folder is the answer, so a caller that looks for
    // SKILL.md there finds none and treats the skill as incomplete.
    return skill_folder;
}

bool usable_slug(std::string_view slug)
{
    // The length 4 is spelled out because the set ends in NUL; built from the bare literal, the
    // view would stop after ":" and let NUL through.
    return !slug.empty() && slug != "." && slug != ".." && slug.find_first_of(std::string_view("/\\:\0", 4)) ==
                                                               std::string_view::npos;
}

namespace {

bool is_control_or_format(UChar32 character)
{
    const auto type = u_charType(character);
    // The line and paragraph separators (U+2028, U+2029) have categories of their own in Unicode,
    // so testing for control and format characters alone would miss them.
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

bool usable_new_slug(std::string_view slug)
{
    if (!usable_slug(slug) || !is_utf8(slug) || slug.starts_with('-'))
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(slug.data());
    const auto length = static_cast<std::int32_t>(slug.size());
    // A value of -1 means no character yet. usable_slug has refused the empty slug, so both are
    // set once the loop ends.
    UChar32 first = -1;
    UChar32 last = -1;
    for (std::int32_t at = 0; at < length;) {
        UChar32 character;
        // U8_NEXT moves `at` past the sequence it reads and gives a negative character for an
        // ill-formed one.
        U8_NEXT(bytes, at, length, character);
        if (character < 0 || is_control_or_format(character))
            return false;
        if (first < 0)
            first = character;
        last = character;
    }
    // Only the ends count: "my skill" passes, "my skill " does not.
    return !u_isUWhiteSpace(first) && !u_isUWhiteSpace(last);
}

std::string shown_slug(std::string_view slug)
{
    std::string shown;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(slug.data());
    const auto length = static_cast<std::int32_t>(slug.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 character;
        U8_NEXT(bytes, at, length, character);
        if (character < 0)
            shown += "\\u{FFFD}";
        else if (is_control_or_format(character))
            shown += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(character));
        else
            shown.append(slug.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return shown;
}

Result<std::vector<InstalledSkill>> get_installed_skills()
{
    const auto folder = skills_dir();
    std::error_code error;
    if (!fs::exists(folder, error))
        return std::vector<InstalledSkill>{};
    fs::directory_iterator entries(folder, error);
    if (error)
        return fail(fmt::format("读取失败: {}", system_error_text(error)), folder.string());
    std::vector<InstalledSkill> skills;
    for (const auto& entry : entries) {
        std::error_code ignored;
        if (!entry.is_directory(ignored))
            continue;
        auto slug = entry.path().filename().string();
        if (!is_utf8(slug))
            continue;
        // The ".saved_only" marker is looked for in the skill's own folder, but SKILL.md where the
        // content is, so a skill installed from npm counts as installed.
        const bool saved_only = fs::exists(entry.path() / ".saved_only", ignored) ||
                                !fs::exists(skill_content_folder(entry.path()) / "SKILL.md", ignored);
        skills.push_back({std::move(slug), saved_only});
    }
    std::stable_sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.slug < b.slug; });
    return skills;
}

SkillEntry skill_entry_from_readme(std::string slug, std::string_view readme)
{
    SkillEntry entry;
    entry.source = "market";
    // The slug is copied here as the fallback name and moved only at the end, after its last use.
    entry.name = slug;
    readme = without_byte_order_mark(readme);
    for (auto line : split_lines(readme, FinalReturn::Kept)) {
        // Only a first-level heading matches: "## Usage" has "#" as its second character and is
        // passed over. The first match ends the search.
        if (line.starts_with("# ")) {
            line.remove_prefix(line.find_first_not_of('#'));
            entry.name = trim_white_space(line);
            break;
        }
    }
    entry.description = first_description_line(readme);
    entry.slug = std::move(slug);
    return entry;
}

Result<std::vector<SkillEntry>> get_tool_skills()
{
    const auto folder = skills_dir();
    std::error_code error;
    if (!fs::exists(folder, error))
        return std::vector<SkillEntry>{};
    fs::directory_iterator entries(folder, error);
    if (error)
        return fail(fmt::format("读取技能目录失败: {}", system_error_text(error)), folder.string());
    std::vector<SkillEntry> skills;
    for (const auto& entry : entries) {
        std::error_code ignored;
        if (!entry.is_directory(ignored))
            continue;
        // A name that is not UTF-8 is kept in a repaired form rather than skipped. The file is
        // read through the entry's real path, so the repair does not affect finding it.
        auto slug = lossy_utf8(entry.path().filename().string());
        auto readme = read_utf8_file(skill_content_folder(entry.path()) / "SKILL.md");
        if (readme) {
            skills.push_back(skill_entry_from_readme(std::move(slug), *readme));
        } else {
            // Without a readable SKILL.md the skill is still listed, under its slug and with no
            // description.
            SkillEntry bare;
            bare.name = slug;
            bare.slug = std::move(slug);
            bare.source = "market";
            skills.push_back(std::move(bare));
        }
    }
    return skills;
}

Result<std::string> get_skill_readme(std::string_view slug)
{
    const auto missing = fmt::format("未找到 SKILL.md ({} 可能未正确安装)", slug);
    if (!usable_slug(slug))
        return fail(missing);
    const auto file = skill_content_folder(skills_dir() / slug) / "SKILL.md";
    std::error_code error;
    // Tested apart from the read, so that a missing file and an unreadable one give different
    // errors.
    if (!fs::exists(file, error))
        return fail(missing);
    return read_utf8_file(file);
}

Result<std::string> uninstall_skill(std::string_view slug)
{
    const auto missing = fmt::format("Skill '{}' 未安装", slug);
    if (!usable_slug(slug))
        return fail(missing);
    // Taken before the existence check, so the check and the removal both happen under the lock.
    // If it cannot be taken, its error is returned and nothing is removed.
    auto lock = TRY(SkillLock::take(std::string(slug)));
    const auto folder = skills_dir() / slug;
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // installed and can be removed. remove_all likewise deletes a link without following it.
    if (!fs::exists(fs::symlink_status(folder, error)))
        return fail(missing);
    fs::remove_all(folder, error);
    if (error)
        return fail(fmt::format("删除失败: {}", system_error_text(error)), folder.string());
    // What npm installed for this slug goes with it.
    std::error_code ignored;
    // The skill's folder is already gone, so a failure here does not change the answer. Only the
    // slug's own prefix is removed; the shared node_modules stays, as other skills may use it.
    fs::remove_all(npm_skill_prefix(slug), ignored);
    spdlog::info("[skills] uninstalled skill '{}'", slug);
    return fmt::format("已卸载: {}", slug);
}

}  // namespace orvane::skills
