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
// install puts at the skill folder's top (read_package_skill_md: the package is read through as an
// install reads it, nothing written); a leading byte order mark is no part of its first line. Fails
// with "无法打开文件: {}" and otherwise exactly where an install that requires SKILL.md would fail for
// the package's own reasons, with its texts ("无效的 ZIP 文件: {}", "压缩包过大",
// missing_skill_md_text, …). Blocking: a task.
Result<SkillInfo> preview_local_skill(const std::filesystem::path& zip_path);

// The name lowercased (full Unicode), keeping only letters, digits, "-" and "_".
std::string slug_from_name(std::string_view name);

}  // namespace orvane::skills
