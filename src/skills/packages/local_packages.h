// Skill packages from the user's disk: install (needs SKILL.md), save only (marked ".saved_only"),
// turn a saved skill into an installed one, and save again over an existing skill. Each checks the
// slug before anything else and answers the success text the page shows. Blocking; any thread.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::skills {

// "技能 '{}' 安装成功"; refuses an existing slug.
Result<std::string> install_local_skill(const std::filesystem::path& zip_path, std::string_view slug);
// "技能 '{}' 已保存到本地 skills 目录"; refuses an existing slug.
Result<std::string> upload_skill_local(const std::filesystem::path& zip_path, std::string_view slug);
// "技能 '{}' 安装成功": removes the marker once SKILL.md is there as a file of UTF-8 text (else
// "技能 '{}' 缺少 SKILL.md，无法安装" or "技能 '{}' 的 SKILL.md 不是 UTF-8 编码的文本，无法安装").
Result<std::string> install_saved_skill(std::string_view slug);
// As upload_skill_local, replacing what stands at the slug only once the new package unpacked.
Result<std::string> reinstall_skill_local(std::string_view slug, const std::filesystem::path& zip_path);

// The refusal of an unusable slug, for every skill command that takes one.
std::string unusable_slug_text(std::string_view slug);

// The refusal of a slug that may not name a new skill (usable_new_slug), for every command that
// makes one: a local install or upload, a market, hub or npm install.
Result<> check_new_slug(std::string_view slug);

}  // namespace orvane::skills
