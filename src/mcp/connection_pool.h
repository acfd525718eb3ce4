// The kept connections to the MCP servers, one per server id: made by a discovery or by the first
// tool call, then used by every later call (of the chat, its sub-agents and later messages) until
// its server ends (it is reaped then, busy or idle), stops answering, its row changes, is disabled
// or deleted (a call under way finishes first), it lies idle for ten minutes, or the program exits.
// Making one is shared: whoever asks while one is being made waits for that one, so a server is
// started once however many ask at a time. The first connection made after one that carried tool
// calls ended says so once, at its first call, since the server's state went with it; one that
// ends before any call read that passes it on to the next. Any thread.
#pragma once
#include "db/agent/mcp_servers.h"
#include "mcp/client.h"
#include "mcp/transport.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvane {
class CancelToken;
}

namespace orvane::mcp {

class McpRegistry;

inline constexpr std::chrono::minutes idle_connection_limit{10};

// What a server's connection is made from: its transport, command, arguments, environment, URL,
// headers and whether it is enabled. A row whose identity changed gets a new connection.
std::string connection_identity(const db::McpServer& server);

// One kept connection. Calls may overlap on it: its client matches each answer to its request.
class KeptConnection : public std::enable_shared_from_this<KeptConnection> {
public:
    KeptConnection(std::string server_id, std::string identity, McpClient client);
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    const std::string& server_id() const { return m_server_id; }
    const std::string& identity() const { return m_identity; }
    McpClient& client() { return m_client; }
    // Its server ended or its transport failed: the next call makes a new one.
    bool ended() const { return m_client.ended(); }

    // A `tools/call` went out on it: the server may hold state of the calls from now on.
    void note_call() { m_called = true; }
    // Whether its end loses something the calls must be told of: the server's state of the calls it
    // carried, or the notice of an earlier loss that no call on it has read yet.
    bool end_loses_state() const { return m_called || m_restarted; }
    // True once, for the first answer on a connection that replaced one whose server's state was
    // lost: that answer carries the notice.
    bool take_restart_notice() { return m_restarted.exchange(false); }
    void set_restarted() { m_restarted = true; }

    // Held while a request is on the connection: a connection in use is never idle, and a retired
    // one is closed when its last use ends.
    class Use {
    public:
        explicit Use(KeptConnection& connection);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        KeptConnection& m_connection;
    };

    // Unused for at least `limit` up to `now`.
    bool idle_at(Clock::time_point now, Clock::duration limit) const;
    // Ends the conversation and the server's process group. Idempotent; blocks while it ends.
    void close() { m_client.close(); }
    // Closes it once nobody uses it: at once when unused, else (in the background) when the last
    // use ends. Nobody is handed it any more.
    void retire();

    // The tool list changes the server announced since the last listing, and when the last
    // listing for them began. Shared apart from the connection, so the transport's reader counts
    // them without owning the connection (a reader that held its last owner would have to end
    // itself).
    struct ToolChanges {
        std::atomic<int> count = 0;
        std::atomic<Clock::rep> last_listing = Clock::time_point::min().time_since_epoch().count();
    };
    using ChangeCount = std::shared_ptr<ToolChanges>;
    const ChangeCount& tool_changes() const { return m_tool_changes; }

private:
    std::string m_server_id;
    std::string m_identity;
    McpClient m_client;
    std::atomic<int> m_users = 0;
    std::atomic<Clock::rep> m_last_used;
    std::atomic<bool> m_called = false;
    std::atomic<bool> m_restarted = false;
    std::atomic<bool> m_retired = false;
    ChangeCount m_tool_changes = std::make_shared<ToolChanges>();
};

// How far the making of a connection has come, for the MCP dialog.
enum class ContactPhase { Installing, Starting };

// Why no connection came: the row's npm package could not be installed ("安装 {package} 失败:
// {reason}"), the transport could not be built (the text of build_stdio), the initialisation
// failed (the client's text, "等待响应超时" when its limit passed), the caller's stop ended the
// wait, or the row was changed, disabled or deleted after the caller read it ("MCP server '{id}'
// 的配置已变更"; nothing was started).
struct MakeFailure {
    enum class Kind { Install, Transport, Initialise, Stopped, Changed };
    Kind kind;
    std::string text;
};
using Acquired = std::expected<std::shared_ptr<KeptConnection>, MakeFailure>;

// How many times the pool has closed a server for its row's sake (changed, disabled, deleted):
// read before a row is loaded, it tells whether the row may have changed since.
using RowsSeen = std::uint64_t;

class McpConnectionPool {
public:
    // The pool of the process; never destroyed (connections may be asked for while it exits).
    static McpConnectionPool& shared();
    McpConnectionPool();

    // The kept connection of `server` (a "stdio", "http" or "streamable-http" row), made when there
    // is none, its server ended, or the row's identity changed since (the old one is closed once its
    // calls under way ended). A making installs the row's npm package first when it is missing (from
    // `npm_registry`, none: npm's own configuration), then starts and initialises within `limit`.
    // Someone asking while a making is under way waits for the same one. `stop` ends this caller's
    // wait, not the making. With `read_at` (rows_seen() before the row was loaded), a row whose
    // server was closed since is refused (Changed) instead of started from what it was. Blocking.
    Acquired acquire(const db::McpServer& server, std::chrono::milliseconds limit,
                     const std::optional<std::string>& npm_registry, const CancelToken* stop = nullptr,
                     std::optional<RowsSeen> read_at = std::nullopt);
    RowsSeen rows_seen() const;
    // Whether the server was closed for its row's sake after `read_at`.
    bool changed_since(const std::string& server_id, RowsSeen read_at) const;
    // Whether a connection of the row's identity is open now.
    bool has_open(const db::McpServer& server) const;
    // The servers whose connection is being made, with how far each has come.
    std::map<std::string, ContactPhase> makings() const;

    // Closes `connection` now, in the background (a call found it broken, its server stopped
    // answering or ended), and forgets it when it still is its server's kept one.
    void discard(const std::shared_ptr<KeptConnection>& connection);
    // Retires the server's connection (closed once its calls under way ended) and abandons a making
    // under way: its row was changed, disabled or deleted.
    void close(const std::string& server_id);
    // The same, unless the connection was made from the row as it is now and the row is enabled.
    void close_if_changed(const db::McpServer& server);
    // Closes the connections that nobody used for idle_connection_limit up to `now`.
    void close_idle(Clock::time_point now);
    // Closes every connection and abandons every making; waits while the processes end.
    void close_all();

    // Where a tool list change that a server announces is stored: the registry of the discovery
    // that ran last.
    void set_tool_cache(const McpRegistry& registry);

    struct Impl;  // public only so that the .cpp's helpers can name it

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace orvane::mcp
