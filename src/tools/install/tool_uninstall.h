// Removing a managed tool: the npm-based ones with `npm uninstall -g --prefix {tools folder}` (and
// the scope's folder when that leaves it empty), Grok Build by deleting ~/.grok, Claude Desktop not
// at all. Blocks while npm runs.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// "卸载完成", "Grok Build 已卸载", or the errors "unknown tool", "未找到由本程序安装的 {tool}" (with
// the path of the user's own copy when there is one, which stays), "Grok Build 未安装",
// "删除 ~/.grok 失败: {}", "Claude Desktop 需通过系统的软件管理器卸载", "无法执行 npm uninstall: {}",
// "卸载失败: {npm's failure line}", or the tool lock's refusal.
Result<std::string> uninstall_tool(std::string_view tool_id, const std::filesystem::path& tools_folder,
                                   const std::optional<std::string>& registry);

}  // namespace orvane::tools
