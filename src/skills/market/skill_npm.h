// Skills published as npm packages: the package installed into the slug's own npm prefix
// (npm_skill_prefix) with its install scripts off, then the ".npm" marker in the skill's folder
// naming it; the skill's files are read from the package's folder there.
#pragma once
#include "core/result.h"
#include <string>
#include <string_view>

namespace orvane::skills {

// "已安装: {name} (via npm)". Refuses an unusable slug or a package text that is no registry name
// (with an optional version) before npm runs; "npm 命令执行失败: {}" when npm cannot start, "npm 安装
// 失败: {}" with npm's trimmed error output (else its output) when it fails, "npm 包中没有 SKILL.md，
// 不是有效的技能" when the installed package holds no SKILL.md (what npm installed is removed, and an
// earlier install of the slug stays as it was). npm runs from its argv,
// without a shell, never with -g and never running the package's scripts. Blocking: a task.
Result<std::string> install_skill_via_npm(std::string_view package_name, std::string_view slug,
                                          std::string_view name);

}  // namespace orvane::skills
