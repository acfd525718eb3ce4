// Bodies of the MCP dialog's process and tool commands. The start and stop commands answer one
// text; the tool commands answer what the registry holds, after a refresh bounded in time, and
// never fail because a server is unreachable. All run as tasks.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

// Sent when a server process that a start reported as running ends on its own: {id, message},
// message "❌ MCP 服务器 {name} 已停止运行: 进程已退出 (…)". Its row no longer says it runs.
inline constexpr const char* mcp_server_ended_event = "mcp_server_ended";

Result<ordered_json> start_mcp_server(Context& context, const json& args);  // id → "✅ {name} 已启动 (PID {})"
Result<ordered_json> start_all_mcp(Context& context, const json& args);     // → summary text
Result<ordered_json> stop_mcp_server(Context& context, const json& args);   // id → "✅ 已停止 (PID {})"
Result<ordered_json> stop_all_mcp(Context& context, const json& args);      // → summary text
Result<ordered_json> get_mcp_tools(Context& context, const json& args);     // → {count, servers, tools}
Result<ordered_json> refresh_mcp_tools(Context& context, const json& args);         // → {servers, total}
Result<ordered_json> get_discovered_mcp_tools(Context& context, const json& args);  // → {servers, total}

}  // namespace orvane::commands
