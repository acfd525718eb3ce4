// What the MCP dialog shows of the registry: the discovered tool names by server, and a status per
// server (connected, its tool count, its last error).
#pragma once
#include "core/json_fwd.h"

namespace orvane::mcp {

class McpRegistry;

// {"servers": {id: [tool names]} (ids in ascending byte order), "total": every cached
// definition}. An offered name gives the server and tool it was offered for; any other is read as
// "mcp__{id}__{tool}", the id ending at the first "__"; names of another form count in `total` only.
ordered_json summarize_discovered_mcp_tools(const McpRegistry& registry);

// {"count", "servers": [{connected, error, server_id, tool_count}], "tools": [definitions]}: one
// status per id in either map.
ordered_json mcp_tool_statuses(const McpRegistry& registry);

}  // namespace orvane::mcp
