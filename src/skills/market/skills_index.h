// The published skills index on the maker's site: the probe, the download, and the edits that
// save the changed index as the local upload file "skills_upload.json" in the data folder. `site`
// is the site's address without a trailing "/" (online::site_address).
#pragma once
#include "core/result.h"
#include "skills/library/skill_records.h"
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::skills {

// "OK: 404 Not Found" for any answer within 5 seconds, "FAIL: {}" when none came. Never fails.
std::string ping_skillhub(std::string_view site);

// The index's skills: "无法连接: {}" without an answer within 8 seconds, "解析失败: {}" when the
// body is no valid index. Blocking: a task.
Result<std::vector<SkillInfo>> get_skills_index(std::string_view site);

// data folder / "skills_upload.json".
std::filesystem::path skills_upload_file();

// Appends `skill` to the published index (refused as "技能 '{}' 已存在" when its slug is there),
// sets total to the count and writes the upload file: "已添加 {name} 到列表（共 {n} 个技能），文件已
// 保存到 {path}". Blocking: a task.
Result<std::string> add_skill_to_index(std::string_view site, const SkillInfo& skill);

// Removes every entry of `slug` ("未找到技能 '{}'" when none): "已从列表删除 {slug}（剩余 {n} 个技能），
// 文件已保存到 {path}". Blocking: a task.
Result<std::string> remove_skill_from_index(std::string_view site, std::string_view slug);

}  // namespace orvane::skills
