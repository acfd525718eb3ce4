// What the program last learned from each configured MCP server: the tool definitions of its last
// successful listing and the text of its last failed contact, both keyed by server id; the
// refresh of each server under way; and the pause before a server that keeps failing is contacted
// again. The connections themselves are kept by McpConnectionPool. One registry per run, shared by
// the MCP commands and the chat; copies of it are handles onto the same maps, so a refresh task may
// outlive its caller. Any thread.
#pragma once
#include "core/json_fwd.h"
#include "db/agent/mcp_servers.h"
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::mcp {

// One refresh of one server: those who want the server's tools while it runs wait on it.
class RefreshFlight {
public:
    void finish();
    // True once finished; false when `deadline` passed or `stopped` answered true first (it is
    // asked several times a second).
    bool wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finished;
    bool m_done = false;  // guarded by m_mutex
};

// The pause before the agents' discovery contacts a server again after `failures` failed contacts
// in a row: 2 s, doubling with each failure, at most 5 minutes.
std::chrono::seconds retry_pause(int failures);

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

    // The refresh of the server under way (`started` false), or a new one (`started` true) that the
    // caller runs and then ends with end_refresh.
    std::shared_ptr<RefreshFlight> begin_refresh(const std::string& server_id, bool& started);
    void end_refresh(const std::string& server_id, const std::shared_ptr<RefreshFlight>& flight);

    // A contact of the server failed or succeeded; `identity` is the row's connection identity
    // then. A row with another identity is a new server: its pause starts over.
    void record_failure(const std::string& server_id, const std::string& identity);
    void record_success(const std::string& server_id);
    // Whether the server, as `identity`, is within its pause after failed contacts at `now`.
    bool paused(const std::string& server_id, const std::string& identity, std::chrono::steady_clock::time_point now) const;

    // Drops the server's tools, error and pause, so a removed server is not counted and an edited one
    // is contacted again at once.
    void forget(const std::string& server_id);

private:
    struct Maps;
    std::shared_ptr<Maps> m_maps;
};

// A new registry with both maps empty. Cannot fail.
std::shared_ptr<McpRegistry> new_mcp_registry();

// Lists the tools of one server (a row of any transport; "sse" and unknown kinds are refused) over
// its kept connection, which is made when there is none, within `limit` for its start and
// initialisation and again for the listing (an npm installation before them, from `npm_registry`,
// is not counted), and records the outcome: the tools with the error and the pause removed, or the
// failure text (logged at Warn; an installation's own "安装 {package} 失败: {reason}") and a longer
// pause. A connection whose listing failed is closed. With `rows_seen` (the pool's rows_seen()
// before the row was read), a row that was changed, disabled or deleted since is neither started
// nor recorded: what it had is no longer the server's. Never fails towards the caller. Blocking.
void connect_mcp_server(const db::McpServer& server, McpRegistry registry, std::chrono::seconds limit,
                        const std::optional<std::string>& npm_registry,
                        std::optional<std::uint64_t> rows_seen = std::nullopt);

// "{client name} {major.minor} 已移除 SSE 传输支持，请将该 MCP 服务器类型改为 streamable-http"
std::string sse_refusal_text();

}  // namespace orvane::mcp
