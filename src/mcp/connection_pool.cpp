#include "mcp/connection_pool.h"

#include "core/json.h"
#include "core/process/child_groups.h"
#include "core/task_runtime.h"
#include "mcp/conversion.h"
#include "mcp/http_transport.h"
#include "mcp/launch.h"
#include "mcp/registry.h"
#include "mcp/stdio_transport.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <thread>
#include <vector>

namespace orvane::mcp {

namespace {

constexpr auto wait_slice = std::chrono::milliseconds(50);  // how often a waiter looks at its stop
constexpr auto idle_sweep_period = std::chrono::minutes(1);
constexpr auto relist_limit = std::chrono::seconds(20);
constexpr auto relist_spacing = std::chrono::seconds(1);  // between two listings after announcements
constexpr const char* exiting_text = "程序正在退出，不再连接 MCP 服务器";

// One connection being made; whoever asks for the server meanwhile waits on it.
struct Making {
    explicit Making(std::string identity_of_row) : identity(std::move(identity_of_row)) {}
    const std::string identity;
    CancelToken abandon;  // raised: the start stops where it stands, and its child is ended
    std::atomic<ContactPhase> phase = ContactPhase::Starting;

    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Acquired> outcome;  // guarded by mutex

    void finish(Acquired result)
    {
        std::lock_guard lock(mutex);
        outcome = std::move(result);
        finished.notify_all();
    }

    // The outcome, or Stopped once `stop` is raised first.
    Acquired wait(const CancelToken* stop)
    {
        std::unique_lock lock(mutex);
        while (!outcome) {
            if (stop && stop->requested())
                return std::unexpected(MakeFailure{MakeFailure::Kind::Stopped, wait_cancelled_text});
            finished.wait_for(lock, wait_slice);
        }
        return *outcome;
    }
};

struct Entry {
    std::shared_ptr<KeptConnection> connection;
    std::shared_ptr<Making> making;
};

// Ends a connection without holding up the caller (its process is given a moment to end).
void close_aside(std::shared_ptr<KeptConnection> connection)
{
    if (!connection)
        return;
    auto* raw = connection.get();
    if (!TaskRuntime::shared().try_spawn("mcp close " + raw->server_id(), [connection](const CancelToken&) -> Result<> {
            connection->close();
            return {};
        }))
        connection->close();
}

Result<std::unique_ptr<McpTransport>> open_transport(const db::McpServer& server, Making& making,
                                                     const std::optional<std::string>& npm_registry)
{
    if (server.transport == "stdio") {
        InstallOptions install;
        install.registry = npm_registry;
        auto transport = build_stdio(server, install, &making.abandon, [&making](bool installing) {
            making.phase = installing ? ContactPhase::Installing : ContactPhase::Starting;
        });
        if (!transport)
            return std::unexpected(transport.error());
        return std::unique_ptr<McpTransport>(std::move(*transport));
    }
    if ((server.transport == "http" || server.transport == "streamable-http") && server.url)
        return std::unique_ptr<McpTransport>(HttpTransport::create(*server.url, row_headers(server.headers)));
    return fail("不支持的 MCP transport 类型: " + server.transport);
}

}  // namespace

// Closes the impl's connections that nobody used for idle_connection_limit up to `now`.
void close_idle_connections(McpConnectionPool::Impl& impl, Clock::time_point now);

std::string connection_identity(const db::McpServer& server)
{
    const auto text = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
    return dump_json(json::array({server.transport, text(server.command), text(server.args), text(server.env),
                                  text(server.url), text(server.headers), server.enabled}));
}

KeptConnection::KeptConnection(std::string server_id, std::string identity, McpClient client)
    : m_server_id(std::move(server_id)), m_identity(std::move(identity)), m_client(std::move(client)),
      m_last_used(Clock::now().time_since_epoch().count())
{
}

KeptConnection::Use::Use(KeptConnection& connection) : m_connection(connection)
{
    ++m_connection.m_users;
}

KeptConnection::Use::~Use()
{
    m_connection.m_last_used = Clock::now().time_since_epoch().count();
    if (--m_connection.m_users == 0 && m_connection.m_retired)
        close_aside(m_connection.shared_from_this());
}

void KeptConnection::retire()
{
    m_retired = true;
    // A use that ends meanwhile closes it too; closing twice is harmless.
    if (m_users.load() == 0)
        close_aside(shared_from_this());
}

bool KeptConnection::idle_at(Clock::time_point now, Clock::duration limit) const
{
    if (m_users.load() > 0)
        return false;
    return now - Clock::time_point(Clock::duration(m_last_used.load())) >= limit;
}

struct McpConnectionPool::Impl : std::enable_shared_from_this<McpConnectionPool::Impl> {
    mutable std::mutex mutex;
    std::map<std::string, Entry> entries;    // by server id; guarded by mutex
    // Servers whose connection ended after it carried tool calls (or owed their notice), until the
    // next one is made; guarded by mutex.
    std::set<std::string> lost_state;
    std::optional<McpRegistry> tool_cache;   // guarded by mutex
    // Closings for a row's sake so far, and the count at each server's last one; guarded by mutex.
    RowsSeen closings = 0;
    std::map<std::string, RowsSeen> closed_at;
    std::atomic<bool> sweeping = false;

    // Lists the server's tools again after it announced a change; the list goes into the tool
    // cache. Announcements that came while it listed are answered by one more listing, a second
    // after this one began, so a server that announces without pause is listed at most once a
    // second per connection, and once more after its last announcement. On a runtime task.
    void relist(const std::weak_ptr<KeptConnection>& weak)
    {
        auto connection = weak.lock();
        if (!connection)
            return;
        auto& changes = *connection->tool_changes();
        int seen = changes.count.load();
        std::optional<McpRegistry> cache;
        {
            std::lock_guard lock(mutex);
            cache = tool_cache;
        }
        const auto began = Clock::now();
        changes.last_listing = began.time_since_epoch().count();
        Result<json> listed = fail("");
        {
            const KeptConnection::Use use(*connection);
            listed = connection->client().list_all_tools({began + relist_limit, nullptr});
        }
        if (listed && cache) {
            json definitions = json::array();
            for (const auto& tool : *listed)
                definitions.push_back(mcp_tool_to_definition(connection->server_id(), tool));
            spdlog::info("[mcp] server '{}' 工具列表已变化，工具数 {}", connection->server_id(), definitions.size());
            cache->store_tools(connection->server_id(), std::move(definitions));
            cache->clear_error(connection->server_id());
        }
        // Done when it failed (the next announcement tries again) or nothing came meanwhile.
        if (!listed) {
            changes.count.store(0);
            return;
        }
        if (changes.count.compare_exchange_strong(seen, 0))
            return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(began + relist_spacing - Clock::now());
        schedule_relist(weak, std::max(wait, std::chrono::milliseconds(0)));
    }

    void schedule_relist(const std::weak_ptr<KeptConnection>& weak, std::chrono::milliseconds delay)
    {
        std::weak_ptr<Impl> pool = weak_from_this();
        (void)TaskRuntime::shared().after(delay, [pool, weak] {
            if (auto self = pool.lock())
                self->relist(weak);
        });
    }

    void watch_tool_changes(const std::shared_ptr<KeptConnection>& connection)
    {
        std::weak_ptr<Impl> pool = weak_from_this();
        std::weak_ptr<KeptConnection> weak = connection;
        connection->client().set_notification_handler(
            [pool, weak, changes = connection->tool_changes()](const json& notification) {
                if (notification.value("method", "") != "notifications/tools/list_changed")
                    return;
                if (changes->count.fetch_add(1) != 0)
                    return;  // a listing is under way or due, and lists once more
                const auto due = Clock::time_point(Clock::duration(changes->last_listing.load())) + relist_spacing;
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                if (auto self = pool.lock())
                    self->schedule_relist(weak, std::max(wait, std::chrono::milliseconds(0)));
            });
    }

    // A server that ends by itself, busy or idle, is reaped at once instead of when it is next
    // asked for. The closing joins the transport's reader, which tells of the end: a task does it.
    void watch_end(const std::shared_ptr<KeptConnection>& connection)
    {
        std::weak_ptr<Impl> pool = weak_from_this();
        std::weak_ptr<KeptConnection> weak = connection;
        connection->client().set_end_handler([pool, weak, id = connection->server_id()] {
            (void)TaskRuntime::shared().try_spawn("mcp ended " + id, [pool, weak, id](const CancelToken&) -> Result<> {
                auto self = pool.lock();
                auto ended = weak.lock();
                if (!self || !ended)
                    return {};
                spdlog::info("[mcp] server '{}' 的连接已中断，其进程已结束", id);
                self->forget(ended);
                close_aside(std::move(ended));
                return {};
            });
        });
    }

    // Forgets `connection` when it still is its server's kept one; its server's state counts as
    // lost when it carried calls or owed the notice of an earlier loss. Called with mutex not held.
    void forget(const std::shared_ptr<KeptConnection>& connection)
    {
        std::lock_guard lock(mutex);
        auto found = entries.find(connection->server_id());
        if (found == entries.end() || found->second.connection != connection)
            return;
        found->second.connection.reset();
        if (connection->end_loses_state())
            lost_state.insert(connection->server_id());
    }

    void start_sweeping()
    {
        if (sweeping.exchange(true))
            return;
        std::weak_ptr<Impl> pool = weak_from_this();
        TaskRuntime::shared().every(idle_sweep_period, [pool] {
            if (auto self = pool.lock())
                close_idle_connections(*self, Clock::now());
        });
    }

    // The making's work, on its own task: the transport, then the initialisation within `limit`.
    void make(db::McpServer server, std::shared_ptr<Making> making, std::chrono::milliseconds limit,
              std::optional<std::string> npm_registry)
    {
        Acquired outcome = std::unexpected(MakeFailure{MakeFailure::Kind::Initialise, wait_cancelled_text});
        if (auto transport = open_transport(server, *making, npm_registry); !transport) {
            const auto kind = transport.error().detail == install_failed_detail ? MakeFailure::Kind::Install
                                                                                : MakeFailure::Kind::Transport;
            outcome = std::unexpected(MakeFailure{kind, transport.error().text});
        } else if (auto client = McpClient::start(std::move(*transport), {Clock::now() + limit, &making->abandon}); !client) {
            outcome = std::unexpected(MakeFailure{MakeFailure::Kind::Initialise, client.error().text});
        } else {
            outcome = std::make_shared<KeptConnection>(server.id, making->identity, std::move(*client));
        }

        std::shared_ptr<KeptConnection> unwanted;
        {
            std::lock_guard lock(mutex);
            auto& entry = entries[server.id];
            const bool wanted = entry.making == making && !making->abandon.requested();
            if (wanted)
                entry.making.reset();
            if (outcome && wanted) {
                entry.connection = *outcome;
                if (lost_state.erase(server.id))
                    (*outcome)->set_restarted();
            } else if (outcome) {
                // Its row changed or it was closed while it started: nobody is to use it.
                unwanted = *outcome;
                outcome = std::unexpected(MakeFailure{MakeFailure::Kind::Initialise, wait_cancelled_text});
            }
        }
        if (outcome) {
            watch_tool_changes(*outcome);
            watch_end(*outcome);
            start_sweeping();
        }
        close_aside(std::move(unwanted));
        making->finish(std::move(outcome));
    }
};

McpConnectionPool& McpConnectionPool::shared()
{
    // Leaked on purpose: calls on runtime threads may still ask for connections while the process exits.
    static auto* pool = new McpConnectionPool;
    return *pool;
}

McpConnectionPool::McpConnectionPool() : m_impl(std::make_shared<Impl>()) {}

Acquired McpConnectionPool::acquire(const db::McpServer& server, std::chrono::milliseconds limit,
                                    const std::optional<std::string>& npm_registry, const CancelToken* stop,
                                    std::optional<RowsSeen> read_at)
{
    // Once the program exits, no server is started any more, nor contacted.
    if (child_groups::closing())
        return std::unexpected(MakeFailure{MakeFailure::Kind::Transport, exiting_text});
    const std::string identity = connection_identity(server);
    std::shared_ptr<Making> making;
    std::shared_ptr<KeptConnection> retired;
    bool started = false;
    {
        std::lock_guard lock(m_impl->mutex);
        // A row read before its server was closed is what the user changed, disabled or deleted.
        if (const auto closed = m_impl->closed_at.find(server.id);
            read_at && closed != m_impl->closed_at.end() && closed->second > *read_at)
            return std::unexpected(
                MakeFailure{MakeFailure::Kind::Changed, "MCP server '" + server.id + "' 的配置已变更"});
        auto& entry = m_impl->entries[server.id];
        if (entry.connection && entry.connection->identity() == identity && !entry.connection->ended())
            return entry.connection;
        retired = std::move(entry.connection);
        entry.connection.reset();
        if (retired && retired->end_loses_state())
            m_impl->lost_state.insert(server.id);
        if (entry.making && entry.making->identity != identity) {
            entry.making->abandon.request();
            entry.making.reset();
        }
        if (!entry.making) {
            entry.making = std::make_shared<Making>(identity);
            started = true;
        }
        making = entry.making;
    }
    // A row changed behind the pool's back leaves the calls on its old connection to finish.
    if (retired)
        retired->retire();
    if (started) {
        std::weak_ptr<Impl> pool = m_impl;
        const bool accepted = TaskRuntime::shared()
                                  .try_spawn("mcp connect " + server.id,
                                             [pool, server, making, limit, npm_registry](const CancelToken&) -> Result<> {
                                                 if (auto self = pool.lock())
                                                     self->make(server, making, limit, npm_registry);
                                                 return {};
                                             })
                                  .has_value();
        if (!accepted) {
            {
                std::lock_guard lock(m_impl->mutex);
                if (auto& entry = m_impl->entries[server.id]; entry.making == making)
                    entry.making.reset();
            }
            making->finish(std::unexpected(MakeFailure{MakeFailure::Kind::Transport, exiting_text}));
        }
    }
    return making->wait(stop);
}

RowsSeen McpConnectionPool::rows_seen() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->closings;
}

bool McpConnectionPool::changed_since(const std::string& server_id, RowsSeen read_at) const
{
    std::lock_guard lock(m_impl->mutex);
    const auto closed = m_impl->closed_at.find(server_id);
    return closed != m_impl->closed_at.end() && closed->second > read_at;
}

bool McpConnectionPool::has_open(const db::McpServer& server) const
{
    const std::string identity = connection_identity(server);
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->entries.find(server.id);
    return found != m_impl->entries.end() && found->second.connection &&
           found->second.connection->identity() == identity && !found->second.connection->ended();
}

std::map<std::string, ContactPhase> McpConnectionPool::makings() const
{
    std::map<std::string, ContactPhase> phases;
    std::lock_guard lock(m_impl->mutex);
    for (const auto& [id, entry] : m_impl->entries)
        if (entry.making)
            phases.emplace(id, entry.making->phase.load());
    return phases;
}

void McpConnectionPool::discard(const std::shared_ptr<KeptConnection>& connection)
{
    m_impl->forget(connection);
    close_aside(connection);
}

void McpConnectionPool::close(const std::string& server_id)
{
    std::shared_ptr<KeptConnection> closing;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->closed_at.insert_or_assign(server_id, ++m_impl->closings);
        auto found = m_impl->entries.find(server_id);
        if (found == m_impl->entries.end())
            return;
        if (found->second.making)
            found->second.making->abandon.request();
        closing = std::move(found->second.connection);
        m_impl->entries.erase(found);
        if (closing && closing->end_loses_state())
            m_impl->lost_state.insert(server_id);
    }
    if (closing)
        closing->retire();
}

void McpConnectionPool::close_if_changed(const db::McpServer& server)
{
    if (server.enabled && has_open(server))
        return;
    close(server.id);
}

void close_idle_connections(McpConnectionPool::Impl& impl, Clock::time_point now)
{
    std::vector<std::shared_ptr<KeptConnection>> idle;
    {
        std::lock_guard lock(impl.mutex);
        for (auto& [id, entry] : impl.entries)
            if (entry.connection && entry.connection->idle_at(now, idle_connection_limit)) {
                if (entry.connection->end_loses_state())
                    impl.lost_state.insert(id);
                idle.push_back(std::move(entry.connection));
            }
    }
    for (auto& connection : idle) {
        spdlog::info("[mcp] server '{}' 的连接闲置超过 {} 分钟，已关闭", connection->server_id(), idle_connection_limit.count());
        close_aside(std::move(connection));
    }
}

void McpConnectionPool::close_idle(Clock::time_point now)
{
    close_idle_connections(*m_impl, now);
}

void McpConnectionPool::close_all()
{
    std::vector<std::shared_ptr<KeptConnection>> open;
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& [id, entry] : m_impl->entries) {
            if (entry.making)
                entry.making->abandon.request();
            if (entry.connection)
                open.push_back(std::move(entry.connection));
        }
        m_impl->entries.clear();
        m_impl->lost_state.clear();
    }
    // All at once: each is given a moment to end before it is killed.
    std::vector<std::thread> closing;
    for (auto& connection : open)
        closing.emplace_back([connection] { connection->close(); });
    for (auto& thread : closing)
        thread.join();
}

void McpConnectionPool::set_tool_cache(const McpRegistry& registry)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->tool_cache = registry;
}

}  // namespace orvane::mcp
