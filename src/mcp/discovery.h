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

// Whether a discovery waits for the servers that are slow to answer: those that already failed in
// this run and those whose npm package must be installed first. The chat and the sub-agents do
// not: a server that cannot start (a package that never installs, a command that hangs) would hold
// every message for the whole limit, and an installation (a browser download) a new user's first
// one. The user's own refresh waits for all.
enum class SlowServers { Awaited, ContactedAside };

// Contacts, all at once, every enabled server whose tools are not cached yet, each for at most
// `limit`: one that does not finish in time is abandoned (its process ended) and records
// "连接超时（{limit} 内未响应）". Returns once every awaited contact has an outcome. With
// ContactedAside a slow server is contacted without being waited for, and not again while that
// contact runs; its tools join the registry when it succeeds. A failed read of the rows
// is logged and contacts nothing. Blocking; callers bound it with their own time-out.
Result<> collect_mcp_tools(McpRegistry& registry, const db::Database& db,
                           std::chrono::seconds limit = per_server_limit,
                           SlowServers slow = SlowServers::Awaited);

// Every cached definition, of every server, as one array; each server's tools together in the
// order it listed them.
json collect_mcp_tool_defs(const McpRegistry& registry);

// The same, less the servers that are no longer stored or are disabled: what the model is offered.
json collect_offered_mcp_tool_defs(const McpRegistry& registry, const db::Database& db);

}  // namespace orvane::mcp
