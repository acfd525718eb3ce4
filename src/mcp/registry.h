// What the program last learned from each configured MCP server: the tool definitions of its last
// successful connection and the text of its last failed one, both keyed by server id. It holds no
// connection. One registry per run, shared by the MCP commands and the chat; copies of it are
// handles onto the same maps, so a connection task may outlive its caller. Any thread.
#pragma once
#include "core/json_fwd.h"
#include "db/agent/mcp_servers.h"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
class CancelToken;
}

namespace orvane::mcp {

class McpRegistry {
public:
    McpRegistry();

    // Copies of the two maps, each taken under its own lock.
    std::map<std::string, json> tools() const;  // id → array of function definitions
    std::map<std::string, std::string> errors() const;
    bool has_tools(const std::string& server_id) const;

    // Replaces the server's list (an array of definitions).
    void store_tools(const std::string& server_id, json definitions);
    void store_error(const std::string& server_id, std::string text);
    void clear_error(const std::string& server_id);
    // Marks a contact made without waiting for it: false while an earlier one for the server
    // still runs. Each true answer is ended by end_retry.
    bool begin_retry(const std::string& server_id);
    void end_retry(const std::string& server_id);
    // Drops the server's tools and error, so a removed server is not counted and an edited one is
    // contacted again.
    void forget(const std::string& server_id);

private:
    struct Maps;
    std::shared_ptr<Maps> m_maps;
};

// A new registry with both maps empty. Cannot fail.
std::shared_ptr<McpRegistry> new_mcp_registry();

// Settles one connection attempt exactly once: by its own outcome, or by the time-out that
// abandoned it. Whoever settles first writes the registry; the other writes nothing.
struct SettleFlag;
class AttemptSettlement {
public:
    AttemptSettlement();
    bool settle();  // true for the first caller only
    bool settled() const;

private:
    std::shared_ptr<SettleFlag> m_flag;  // shared by the copies
};

// Connects to one server (its transport by `transport`; "sse" and unknown kinds refused),
// initialises, lists every tool, converts them and records the outcome: the tools with the error
// removed, or the failure text (logged at Warn). Never fails towards the caller. The attempt
// ends early when `cancel` is raised; nothing is recorded unless `settlement` says this attempt
// settles first. Blocking.
void connect_mcp_server(const db::McpServer& server, McpRegistry registry, const CancelToken* cancel = nullptr,
                        AttemptSettlement settlement = {});

// "{client name} {major.minor} 已移除 SSE 传输支持，请将该 MCP 服务器类型改为 streamable-http"
std::string sse_refusal_text();

}  // namespace orvane::mcp
