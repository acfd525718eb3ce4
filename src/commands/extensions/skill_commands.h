// Bodies of the skill commands: the skills folder, local packages, export, the built-in list and
// the use log. Each takes the argument object as the frame decoded it and answers the JSON result
// or the error text unchanged. Those that read or write a package (preview, install, save, export,
// download) run as tasks, since a small package may unpack to hundreds of megabytes; the others
// run on the command thread.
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
Result<ordered_json> download_skill_zip(Context&, const json& args);    // slug → {fileName, data (Base64)}
Result<ordered_json> install_local_skill(Context&, const json& args);   // zipPath or fileName + data, slug → text
Result<ordered_json> upload_skill_local(Context&, const json& args);    // zipPath or fileName + data, slug → text
Result<ordered_json> install_saved_skill(Context&, const json& args);   // slug → text
Result<ordered_json> reinstall_skill_local(Context&, const json& args); // slug, zipPath → text
Result<ordered_json> preview_local_skill(Context&, const json& args);   // zipPath or fileName + data → SkillInfo

// skill_market.cpp: the hub, the market, npm, install links and the published index; all but ping
// and the install-link list and cancel run as tasks
Result<ordered_json> search_skills(Context&, const json& args);             // query, limit? → [SkillInfo]
Result<ordered_json> get_skillhub_status(Context&, const json& args);       // → SkillhubStatus
Result<ordered_json> install_skill(Context&, const json& args);             // slug → "已安装: {}"
Result<ordered_json> install_skill_from_market(Context&, const json& args); // slug, name, downloadUrl → text
// Install links wait for the user: the waiting slugs, and confirming (a task) or cancelling one.
Result<ordered_json> get_install_link_requests(Context&, const json& args); // → [slug]
Result<ordered_json> accept_install_link(Context&, const json& args);       // slug → outcome text
Result<ordered_json> cancel_install_link(Context&, const json& args);       // slug → null
Result<ordered_json> install_skill_via_npm(Context&, const json& args);     // packageName, slug, name → text
Result<ordered_json> ping_skillhub(Context&, const json& args);             // → "OK: …" / "FAIL: …"
Result<ordered_json> get_skills_index(Context&, const json& args);          // → [SkillInfo]
Result<ordered_json> add_skill_to_index(Context&, const json& args);        // skill → text
Result<ordered_json> remove_skill_from_index(Context&, const json& args);   // slug → text
Result<ordered_json> upload_skills_json(Context&, const json& args);        // → "上传成功！"

// skill_invokes.cpp
Result<ordered_json> log_skill_invoke(Context&, const json& args);            // toolId, skillSlug, skillName → id
Result<ordered_json> get_recent_skill_invokes(Context&, const json& args);    // limit? → [SkillInvokeEntry]
Result<ordered_json> dedup_skill_invoke_log(Context&, const json& args);      // windowSecs? → deleted
Result<ordered_json> dedup_skill_invoke_log_all(Context&, const json& args);  // → deleted

}  // namespace orvane::commands
