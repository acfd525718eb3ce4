// Bodies of the skill commands: the skills folder, local packages, export, the built-in list and
// the use log. Each takes the argument object as the frame decoded it and answers the JSON result
// or the error text unchanged. All run on the command thread.
#pragma once
#include "commands/frame.h"

namespace orvane::commands {

// skills.cpp
Result<ordered_json> get_installed_skills(Context&, const json& args);  // → [InstalledSkill]
Result<ordered_json> get_tool_skills(Context&, const json& args);       // toolId → [SkillEntry]
Result<ordered_json> get_bundled_skills(Context&, const json& args);    // → [SkillEntry], never an error
Result<ordered_json> get_skill_readme(Context&, const json& args);      // slug → SKILL.md text
Result<ordered_json> uninstall_skill(Context&, const json& args);       // slug → "已卸载: {}"
Result<ordered_json> export_skill_zip(Context&, const json& args);      // slug, savePath → text
Result<ordered_json> install_local_skill(Context&, const json& args);   // zipPath, slug → text
Result<ordered_json> upload_skill_local(Context&, const json& args);    // zipPath, slug → text
Result<ordered_json> install_saved_skill(Context&, const json& args);   // slug → text
Result<ordered_json> reinstall_skill_local(Context&, const json& args); // slug, zipPath → text
Result<ordered_json> preview_local_skill(Context&, const json& args);   // zipPath → SkillInfo

// skill_invokes.cpp
Result<ordered_json> log_skill_invoke(Context&, const json& args);            // toolId, skillSlug, skillName → id
Result<ordered_json> get_recent_skill_invokes(Context&, const json& args);    // limit? → [SkillInvokeEntry]
Result<ordered_json> dedup_skill_invoke_log(Context&, const json& args);      // windowSecs? → deleted
Result<ordered_json> dedup_skill_invoke_log_all(Context&, const json& args);  // → deleted

}  // namespace orvane::commands
