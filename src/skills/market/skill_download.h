// Installing skills downloaded from the hub or the market. A download is checked and unpacked into
// a staging folder before it replaces anything, so an error page never wipes an installed skill.
#pragma once
#include "core/result.h"
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::skills {

// Unpacks a downloaded package as the skill `slug` (checked by the caller) by the rules of a local
// install, SKILL.md required, replacing what stands there only once the whole package unpacked;
// answers how many entries were left out and counted (skipped_entries_note). Fails with the local
// install's texts ("无效的 ZIP 文件: {reason}", "压缩包过大", "解压后未找到 SKILL.md，技能包无效", …),
// the previous version kept.
Result<std::size_t> unpack_skill_zip(std::string_view slug, std::string_view bytes);

// The hub's package for `slug`: "已安装: {slug}" (with skipped_entries_note). Fails with "下载失败:
// {}", "下载失败: HTTP {}", "读取失败: {}" or the unpacking's errors. Blocking: a task.
Result<std::string> install_skill(std::string_view slug);

// The market road: `download_url` (when it is an http(s) address), then the hub's address; the
// first answer that is a ZIP by status, content type, size and signature is unpacked ("已安装:
// {name}", with skipped_entries_note). Without one, the hub's tool is asked to pull the skill
// ("已安装: {name} (via skillhub CLI)"); without the tool the error names the first candidate's
// failure: "下载失败 ({url}): {reason} (且未找到 skillhub CLI，无法自动安装)". Blocking: a task.
Result<std::string> install_skill_from_market(std::string_view slug, std::string_view name,
                                              std::string_view download_url);

}  // namespace orvane::skills
