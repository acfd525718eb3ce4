// The agent's road to MCP tools: every tool name beginning "mcp__" reaches this plugin, which asks
// the permission gate and then makes one call on the server's kept connection, ended early by the
// chat's stop.
#pragma once
#include "harness/tool_plugin.h"
#include <memory>

namespace orvane::harness {

std::unique_ptr<ToolPlugin> make_mcp_bridge_plugin();

}  // namespace orvane::harness
