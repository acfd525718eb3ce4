// The skills installed in the program's skills folder, as the chat and the skills view list them,
// read and remove them, and the records of their use. Every folder name a caller gives passes the
// slug check first, so no path built here leaves the skills folder.
#pragma once
#include "core/result.h"
#include "skills/library/skill_records.h"
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {
class Database;
}

namespace orvane::skills {

struct InstalledSkill {
    std::string slug;
    // stored but not installed for use: ".saved_only" in it, or no SKILL.md where its files are
    bool saved_only = false;
};

// app_data_dir()/skills; "./skills" when the data folder is unknown.
std::filesystem::path skills_dir();

// Where skills published as npm packages are installed: an npm prefix of the program's own beside
// the skills folder ("skill-packages", with its node_modules), never the machine's global one.
std::filesystem::path npm_skills_prefix();

// The npm prefix of the skill `slug` installed from npm: a folder of its own in npm_skills_prefix,
// so two slugs from one package (one of them at another version or tag) never share files.
std::filesystem::path npm_skill_prefix(std::string_view slug);

// Where the files of the skill in `skill_folder` (a folder of a skills folder) are: the folder
// itself, or, for a skill installed from npm (no SKILL.md of its own, a ".npm" marker naming a
// registry package), that package's folder in the slug's npm prefix beside the skills folder (else
// in the prefix earlier installs shared) when it holds a SKILL.md.
std::filesystem::path skill_content_folder(const std::filesystem::path& skill_folder);

// Whether `slug` names exactly one folder directly in the skills folder: not empty, not "." or "..",
// and without "/", "\", ":" or NUL.
bool usable_slug(std::string_view slug);

// Whether `slug` may name a new skill: usable_slug, valid UTF-8, no control or format character (a
// line feed, a bidirectional override, a zero-width joiner), no white space at either end (beside
// the same name without it, it would be a second skill that looks like the first) and no leading
// "-" (which a tool handed the folder name reads as an option).
bool usable_new_slug(std::string_view slug);

// `slug` as a refusal shows it: control and format characters as \u{…}, so none of them turns the
// rest of the message around or breaks its line.
std::string shown_slug(std::string_view slug);

// Every entry of the skills folder whose name is valid UTF-8, sorted by slug bytewise. A missing
// folder gives an empty list; a folder that cannot be listed fails with "读取失败: {}". Any thread.
Result<std::vector<InstalledSkill>> get_installed_skills();

// The skill folders in listing order, with a name (the first "# " heading, else the slug) and a
// description (the first non-blank line after the first line) from each SKILL.md; source "market".
// A missing folder gives an empty list; "读取技能目录失败: {}" when it cannot be listed.
Result<std::vector<SkillEntry>> get_tool_skills();

// The name and description rule of get_tool_skills for one SKILL.md text.
SkillEntry skill_entry_from_readme(std::string slug, std::string_view readme);

// The whole SKILL.md of `slug`: "未找到 SKILL.md ({} 可能未正确安装)" when there is none (or the slug
// is unusable), "读取失败: {}" when it cannot be read as UTF-8 text.
Result<std::string> get_skill_readme(std::string_view slug);

// Removes the skill's folder with everything in it, and what npm installed for it
// (npm_skill_prefix), and answers "已卸载: {}"; "Skill '{}' 未安装"
// when there is none (or the slug is unusable), "删除失败: {}" when removal fails part-way.
Result<std::string> uninstall_skill(std::string_view slug);

// Records one use of a skill by a tool (stored unless the same tool and slug were stored in the last
// five seconds), announces it with "skill-invoked" and answers the new row's id or 0. Fails with
// "DB insert failed: {}" when nothing could be stored; then nothing is announced. Any thread.
Result<std::int64_t> record_skill_use(const db::Database& db, std::string_view tool_id, std::string_view slug,
                                      std::string_view name);
// The same for callers that ignore the outcome (the chat). Never fails the caller.
void log_skill_invoke(const db::Database& db, std::string_view tool_id, std::string_view slug, std::string_view name);

}  // namespace orvane::skills
