// Which configured MCP servers are contacted to learn their tools, under what time limits, and
// the cached definitions handed to the chat, the sub-agents and the MCP commands.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>

namespace orvane::db {
class Database;
}

namespace orvane::mcp {

class McpRegistry;

inline constexpr std::chrono::seconds per_server_limit{20};

// Contacts, all at once, every enabled server whose tools are not cached yet, each for at most
// `limit`: one that does not finish in time is abandoned (its process ended) and records
// "连接超时（{limit} 内未响应）". Returns once every contact has an outcome. A failed read of the rows
// is logged and contacts nothing. Blocking; callers bound it with their own time-out.
Result<> collect_mcp_tools(McpRegistry& registry, const db::Database& db,
                           std::chrono::seconds limit = per_server_limit);

// Every cached definition, of every server, as one array; each server's tools together in the
// order it listed them.
json collect_mcp_tool_defs(const McpRegistry& registry);

// The same, less the servers that are no longer stored or are disabled: what the model is offered.
json collect_offered_mcp_tool_defs(const McpRegistry& registry, const db::Database& db);

}  // namespace orvane::mcp
