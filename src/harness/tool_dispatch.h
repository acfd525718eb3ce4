// The one road by which the chat agent and the sub-agents run a tool of a plugin.
#pragma once
#include "core/json_fwd.h"
#include <string>
#include <string_view>

namespace orvane::commands {
class AppHandle;
}
namespace orvane::db {
class Database;
}

namespace orvane::harness {

// Runs the call on the plugin that owns `tool_name` and answers its text; "未知工具: {}" with the
// name when no plugin owns it. A tool whose capability the user switched off is refused here
// (capability_refusal_text); asking the user is the plugins' part. Never fails. Blocking:
// runs on the caller's task; any number may run at once.
std::string dispatch_plugin_tool(std::string_view tool_name, commands::AppHandle* app, const db::Database& db,
                                 const json& args);

// The status a caller gives a tool's result text: Denied for a text beginning "用户拒绝了", Error
// for one holding "失败", "错误" or "被拒绝" (or "被安全策略拦截" when `count_policy_blocks`, as the
// chat loop counts it), else Ok.
enum class ToolOutcome { Ok, Error, Denied };
ToolOutcome classify_tool_result(std::string_view result, bool count_policy_blocks);
std::string_view outcome_name(ToolOutcome outcome);

}  // namespace orvane::harness
