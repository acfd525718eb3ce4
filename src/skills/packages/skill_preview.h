// A look into a skill package before it is saved or installed: its SKILL.md gives a display name,
// a slug made from the name and a one-line description. Nothing is written.
#pragma once
#include "core/result.h"
#include "skills/library/skill_records.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::skills {

// The SkillInfo of the package at `zip_path` (download fields empty), read from the SKILL.md an
// install puts at the skill folder's top (package_readme), which alone is unpacked; a leading byte
// order mark is no part of its first line. Fails with "无法打开文件: {}", "无效的 ZIP 文件: {}", the
// install's missing_skill_md_text wherever the install would refuse for want of it, or
// "读取 SKILL.md 失败: {}". Blocking: a task.
Result<SkillInfo> preview_local_skill(const std::filesystem::path& zip_path);

// The name lowercased (full Unicode), keeping only letters, digits, "-" and "_".
std::string slug_from_name(std::string_view name);

}  // namespace orvane::skills
