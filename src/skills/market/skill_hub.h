// The skills hub: search, the status report and the hub's command-line tool.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "skills/library/skill_records.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::skills {

// The hub's hits for `query` (at most `limit`), hits from the "clawhub" source left out, each with
// the hub's download address for its slug. Fails with "搜索失败: {}" when no answer arrives within
// 8 seconds, "技能中心返回 HTTP {status}" for an answer outside 2xx that is no valid search answer,
// "解析搜索结果失败: {}" for any other answer that is none. Blocking: a task.
Result<std::vector<SkillInfo>> search_skills(std::string_view query, std::uint32_t limit);

// {api_reachable, cli_available, installed_skills}: whether the skills index (or, when it does not
// answer, the hub's search) answers 2xx within 5 seconds, whether the hub tool is there, and the
// skill folders in listing order. `site` is the maker's site. Never fails. Blocking: a task.
ordered_json get_skillhub_status(std::string_view site);

// The hub's command-line tool: ~/.local/bin/skillhub, else "skillhub" on PATH.
std::optional<std::filesystem::path> find_skillhub_cli();

// The hub's download address for `slug` (percent-encoded).
std::string hub_download_address(std::string_view slug);

}  // namespace orvane::skills
