// Which configured MCP servers are contacted to learn their tools, under what time limits, and
// the cached definitions handed to the chat, the sub-agents and the MCP commands.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>
#include <functional>
#include <optional>

namespace orvane::db {
class Database;
}

namespace orvane::mcp {

class McpRegistry;

inline constexpr std::chrono::seconds per_server_limit{20};
// How long a chat or a sub-agent waits for the MCP servers in all before it asks its provider with
// the tools that are ready; the contacts go on and their tools come with a later message.
inline constexpr std::chrono::milliseconds agent_discovery_wait{2'000};

// Whether a discovery waits for the servers that are slow to answer: those that already failed in
// this run and those whose npm package must be installed first. The chat and the sub-agents do
// not: a server that cannot start (a package that never installs, a command that hangs) would hold
// every message, and an installation (a browser download) a new user's first one. Those servers
// are contacted aside instead, each again only after a pause that grows with its failures. The
// user's own refresh waits for all and contacts a failed server at once, apart from a server whose
// npm package could not be installed: nobody waits for that one, and its package is installed again
// only after its pause (or when the user starts it or changes its row).
enum class SlowServers { Awaited, ContactedAside };

struct DiscoveryOptions {
    // Each contact's start and initialisation, and again its listing; an npm installation before
    // them is not counted. One that does not finish in time is abandoned (its process ended) and
    // records "连接超时（{limit} 内未响应）".
    std::chrono::seconds per_server = per_server_limit;
    // How long the caller waits for the contacts it awaits, in all; none: until each has an outcome.
    // Contacts still running go on and store their outcome later.
    std::optional<std::chrono::milliseconds> wait = std::nullopt;
    SlowServers slow = SlowServers::Awaited;
    // The caller's stop, asked several times a second: true ends the wait at once.
    std::function<bool()> stopped = {};
};

// Contacts, all at once, every enabled server whose tools are not cached yet. A server whose
// refresh is under way (for another chat, a command) is not contacted again: the caller waits for
// that refresh. Returns once every awaited refresh has an outcome, `wait` has passed, or `stopped`
// said so. A failed read of the rows is logged and contacts nothing. Blocking.
Result<> collect_mcp_tools(McpRegistry& registry, const db::Database& db, const DiscoveryOptions& options = {});

// Every cached definition, of every server, as one array; each server's tools together in the
// order it listed them.
json collect_mcp_tool_defs(const McpRegistry& registry);

// The same, less the servers that are no longer stored or are disabled and less a second definition
// of one name: what the model is offered.
json collect_offered_mcp_tool_defs(const McpRegistry& registry, const db::Database& db);

}  // namespace orvane::mcp
