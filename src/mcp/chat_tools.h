// What the chat asks of the MCP servers: a refresh of the enabled servers' tool lists and the
// cached tool definitions, named "mcp__{server}__{tool}".
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::db {
class Database;
}

namespace orvane::mcp {

class McpRegistry;

// Contacts the enabled servers whose tools are not cached yet and caches what they list. Blocking;
// the chat bounds it with its own time-out and ignores the outcome.
Result<> collect_mcp_tools(McpRegistry& registry, const db::Database& db);

// The cached definitions of every connected server, as one array of function-calling definitions.
json collect_mcp_tool_defs(const McpRegistry& registry);

}  // namespace orvane::mcp
