/*
 * Runs one contact with an MCP server and keeps what came of it. connect_mcp_server has
 * list_server_tools refuse unserved transports, take a connection from the pool, list the tools
 * and convert them to definitions, then files either the tools or an error with a pause. Tools,
 * errors, and contacts (refreshes and pauses together) sit behind three separate mutexes, so a
 * reader can see one updated before another. Refreshes are bracketed by begin_refresh and
 * end_refresh, and waiters block on the flight both calls share.
 */
#include "mcp/registry.h"

#include "core/json.h"
#include "mcp/client.h"
#include "mcp/connection_pool.h"
#include "mcp/conversion.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::mcp {

// Held through a shared_ptr, so a McpRegistry passed by value still writes to the maps its caller
// reads.
struct McpRegistry::Maps {
    // Two locks, as the two maps are read and written separately; never both held by a writer.
    mutable std::mutex tools_mutex;
    std::map<std::string, json> tools;  // guarded by tools_mutex
    mutable std::mutex errors_mutex;
    std::map<std::string, std::string> errors;  // guarded by errors_mutex

    // The failures in a row of one server under one connection identity, and the moment until
    // which paused() answers true.
    struct Pause {
        std::string identity;
        int failures = 0;
        std::chrono::steady_clock::time_point until;
    };
    mutable std::mutex contacts_mutex;
    // An entry lasts from begin_refresh to the end_refresh given the same flight; its presence is
    // what marks a refresh as under way.
    std::map<std::string, std::shared_ptr<RefreshFlight>> refreshes;  // guarded by contacts_mutex
    std::map<std::string, Pause> pauses;                              // guarded by contacts_mutex
};

// The flag is never reset, so a waiter arriving after the notification still returns true at once.
void RefreshFlight::finish()
{
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_finished.notify_all();
}

// The flag is tested before the stop question and the deadline, so a finished flight yields true
// even when the deadline has passed. `stopped` is called with m_mutex held and therefore must not
// call back into this flight.
bool RefreshFlight::wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped) const
{
    std::unique_lock lock(m_mutex);
    while (!m_done) {
        if (stopped && stopped())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Nothing notifies the condition when `stopped` changes its answer, so the wait is cut
        // into slices of at most 50 ms; near the deadline the slice shrinks to the time left.
        m_finished.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
}

std::chrono::seconds retry_pause(int failures)
{
    constexpr std::chrono::seconds first{2};
    constexpr std::chrono::seconds longest{300};
    auto pause = first;
    // One failure gives 2 s, two give 4 s, eight give 256 s; the ninth doubles to 512 s and is cut
    // to 300 s below. Stopping once the limit is reached keeps a large count from overflowing the
    // doubling. A count of zero or less gives 2 s.
    for (int i = 1; i < failures && pause < longest; ++i)
        pause *= 2;
    return std::min(pause, longest);
}

McpRegistry::McpRegistry() : m_maps(std::make_shared<Maps>()) {}

std::map<std::string, json> McpRegistry::tools() const
{
    std::lock_guard lock(m_maps->tools_mutex);
    return m_maps->tools;
}

std::map<std::string, std::string> McpRegistry::errors() const
{
    std::lock_guard lock(m_maps->errors_mutex);
    return m_maps->errors;
}

bool McpRegistry::has_tools(const std::string& server_id) const
{
    std::lock_guard lock(m_maps->tools_mutex);
    return m_maps->tools.contains(server_id);
}

void McpRegistry::store_tools(const std::string& server_id, json definitions)
{
    std::lock_guard lock(m_maps->tools_mutex);
    m_maps->tools.insert_or_assign(server_id, std::move(definitions));
}

void McpRegistry::store_error(const std::string& server_id, std::string text)
{
    std::lock_guard lock(m_maps->errors_mutex);
    m_maps->errors.insert_or_assign(server_id, std::move(text));
}

void McpRegistry::clear_error(const std::string& server_id)
{
    std::lock_guard lock(m_maps->errors_mutex);
    m_maps->errors.erase(server_id);
}

// Lookup and insertion happen under one lock, so of two simultaneous callers exactly one gets
// `started` true. That caller must reach end_refresh even when its work fails, or later callers
// keep joining a flight that never finishes.
std::shared_ptr<RefreshFlight> McpRegistry::begin_refresh(const std::string& server_id, bool& started)
{
    std::lock_guard lock(m_maps->contacts_mutex);
    auto& flight = m_maps->refreshes[server_id];
    started = !flight;
    if (started)
        flight = std::make_shared<RefreshFlight>();
    return flight;
}

void McpRegistry::end_refresh(const std::string& server_id, const std::shared_ptr<RefreshFlight>& flight)
{
    {
        std::lock_guard lock(m_maps->contacts_mutex);
        // The comparison keeps a late call from removing a newer flight stored under the same id.
        // Erasing comes before finish(), so a woken waiter that calls begin_refresh starts a new
        // refresh instead of getting the finished one.
        if (auto found = m_maps->refreshes.find(server_id); found != m_maps->refreshes.end() && found->second == flight)
            m_maps->refreshes.erase(found);
    }
    flight->finish();
}

void McpRegistry::record_failure(const std::string& server_id, const std::string& identity)
{
    std::lock_guard lock(m_maps->contacts_mutex);
    auto& pause = m_maps->pauses[server_id];
    // A new entry has an empty identity and normally passes through here too. With the increment
    // below, the first failure under an identity counts as 1 and pauses 2 s, whatever an earlier
    // identity had accumulated.
    if (pause.identity != identity)
        pause = {identity, 0, {}};
    ++pause.failures;
    pause.until = std::chrono::steady_clock::now() + retry_pause(pause.failures);
}

void McpRegistry::record_success(const std::string& server_id)
{
    std::lock_guard lock(m_maps->contacts_mutex);
    m_maps->pauses.erase(server_id);
}

bool McpRegistry::paused(const std::string& server_id, const std::string& identity,
                         std::chrono::steady_clock::time_point now) const
{
    std::lock_guard lock(m_maps->contacts_mutex);
    const auto found = m_maps->pauses.find(server_id);
    // An edited row no longer matches the stored identity and so is not paused, even before
    // forget() is called. At exactly `until` the pause is over.
    return found != m_maps->pauses.end() && found->second.identity == identity && now < found->second.until;
}

// The locks are taken one after another, never nested. A refresh under way keeps its flight, so
// its waiters are still woken by end_refresh.
void McpRegistry::forget(const std::string& server_id)
{
    {
        std::lock_guard lock(m_maps->tools_mutex);
        m_maps->tools.erase(server_id);
    }
    clear_error(server_id);
    record_success(server_id);
}

std::shared_ptr<McpRegistry> new_mcp_registry()
{
    return std::make_shared<McpRegistry>();
}

std::string sse_refusal_text()
{
    return fmt::format("{} {} 已移除 SSE 传输支持，请将该 MCP 服务器类型改为 streamable-http", mcp_client_name,
                       mcp_client_major_minor);
}

namespace {

// The refusal of a row that no connection is made for, in the discovery's words; none for a
// transport that is served.
std::optional<std::string> refused_transport(const db::McpServer& server)
{
    if (server.transport == "stdio")
        return std::nullopt;
    if (server.transport == "http" || server.transport == "streamable-http")
        return server.url ? std::nullopt : std::optional<std::string>("缺少 url");
    if (server.transport == "sse")
        return sse_refusal_text();
    return "不支持的 MCP transport 类型: " + server.transport;
}

std::string timed_out_text(std::chrono::seconds limit)
{
    return fmt::format("连接超时（{}s 内未响应）", limit.count());
}

// The detail of a listing given up because the row changed since it was read.
constexpr const char* row_changed_detail = "row changed";

// Each failure is turned into the text the user sees; row_changed_detail is the one detail set
// here, and the caller tells a stale row from a real failure by it.
Result<json> list_server_tools(const db::McpServer& server, std::chrono::seconds limit,
                               const std::optional<std::string>& npm_registry, std::optional<RowsSeen> rows_seen)
{
    if (auto refused = refused_transport(server))
        return fail(*refused);
    auto& pool = McpConnectionPool::shared();
    auto connection = pool.acquire(server, limit, npm_registry, nullptr, rows_seen);
    if (!connection) {
        const auto& failure = connection.error();
        if (failure.kind == MakeFailure::Kind::Changed)
            return fail(failure.text, row_changed_detail);
        // Passed on without a prefix, because an installation's text already names the package and
        // the reason.
        if (failure.kind == MakeFailure::Kind::Install)
            return fail(failure.text);
        if (failure.kind == MakeFailure::Kind::Transport)
            return fail("transport 构建失败: " + failure.text);
        if (failure.text == wait_timed_out_text)
            return fail(timed_out_text(limit));
        return fail("初始化失败: " + failure.text);
    }
    // The lambda confines `use` to the listing, so it is destroyed before the connection may be
    // discarded below. The deadline is computed afresh here, so time spent acquiring the
    // connection does not shorten the listing.
    Result<json> listed = [&] {
        const KeptConnection::Use use(**connection);
        return (*connection)->client().list_all_tools({Clock::now() + limit, nullptr});
    }();
    if (!listed) {
        // A server that cannot list its tools is not kept for calls either.
        pool.discard(*connection);
        if (listed.error().text == wait_timed_out_text)
            return fail(timed_out_text(limit));
        return fail("list_tools 失败: " + listed.error().text);
    }
    json definitions = json::array();
    for (const auto& tool : *listed)
        definitions.push_back(mcp_tool_to_definition(server.id, tool));
    return definitions;
}

}  // namespace

void connect_mcp_server(const db::McpServer& server, McpRegistry registry, std::chrono::seconds limit,
                        const std::optional<std::string>& npm_registry, std::optional<std::uint64_t> rows_seen)
{
    auto outcome = list_server_tools(server, limit, npm_registry, rows_seen);
    // Changed while it was listed, or before: the next discovery lists the row as it is now.
    if ((!outcome && outcome.error().detail == row_changed_detail) ||
        (rows_seen && McpConnectionPool::shared().changed_since(server.id, *rows_seen))) {
        spdlog::info("[mcp] server '{}' 的配置已变更，不记录此次连接的结果", server.id);
        return;
    }
    if (!outcome) {
        spdlog::warn("[mcp] server '{}': {}", server.id, outcome.error().text);
        // Tools from an earlier successful listing stay in place, so a server can have both tools
        // and an error.
        registry.store_error(server.id, outcome.error().text);
        registry.record_failure(server.id, connection_identity(server));
        return;
    }
    // Counted before the move below, which leaves the array in `outcome` unspecified.
    const auto count = outcome->size();
    registry.store_tools(server.id, std::move(*outcome));
    registry.clear_error(server.id);
    registry.record_success(server.id);
    spdlog::info("[mcp] server '{}' 接入成功，工具数 {}", server.id, count);
}

}  // namespace orvane::mcp
