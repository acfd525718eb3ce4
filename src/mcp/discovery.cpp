#include "mcp/discovery.h"

#include "core/json.h"
#include "core/process/child_groups.h"
#include "core/task_runtime.h"
#include "db/agent/mcp_servers.h"
#include "mcp/connection_pool.h"
#include "mcp/launch.h"
#include "mcp/registry.h"

#include <set>
#include <spdlog/spdlog.h>

namespace orvane::mcp {

Result<> collect_mcp_tools(McpRegistry& registry, const db::Database& db, const DiscoveryOptions& options)
{
    if (child_groups::closing())
        return {};  // the program exits: no server is contacted any more
    auto& pool = McpConnectionPool::shared();
    // Read before the rows: a row changed, disabled or deleted after this read is not started.
    const auto rows_seen = pool.rows_seen();
    auto rows = db::list_mcp_servers(db);
    if (!rows) {
        spdlog::warn("[mcp] 读取 MCP 配置失败: {}", rows.error().text);
        return {};
    }
    pool.set_tool_cache(registry);
    std::vector<db::McpServer> kept;
    for (auto& row : *rows)
        if (row.enabled && !registry.has_tools(row.id))
            kept.push_back(std::move(row));
    if (kept.empty())
        return {};
    spdlog::info("[mcp] 并发刷新 {} 个 server（单 server 超时 {}s）", kept.size(), options.per_server.count());

    const auto now = std::chrono::steady_clock::now();
    const auto errors = registry.errors();
    const auto npm_registry = npm_registry_for_servers(db);
    std::vector<std::shared_ptr<RefreshFlight>> awaited;
    for (auto& row : kept) {
        // Whether the package is installed is asked without waiting for npm's own folder to be
        // looked up: until it is known, a package found in neither folder counts as one to install.
        const auto package = package_to_install(row, GlobalFolder::IfKnown);
        // A server whose package could not be installed is waited for by nobody: it fails at once
        // until its pause has passed, and then npm runs again, aside.
        const bool install_failed = package && npm_install_failure(*package, npm_registry);
        const bool aside = !pool.has_open(row) &&
                           (install_failed || (options.slow == SlowServers::ContactedAside && (errors.contains(row.id) || package)));
        if (aside && registry.paused(row.id, connection_identity(row), now))
            continue;
        bool started = false;
        auto flight = registry.begin_refresh(row.id, started);
        if (started) {
            const std::string id = row.id;
            const bool accepted = TaskRuntime::shared()
                                      .try_spawn("mcp refresh " + id,
                                                 [row = std::move(row), registry, flight, limit = options.per_server,
                                                  npm_registry, rows_seen](const CancelToken&) mutable -> Result<> {
                                                     connect_mcp_server(row, registry, limit, npm_registry, rows_seen);
                                                     registry.end_refresh(row.id, flight);
                                                     return {};
                                                 })
                                      .has_value();
            if (!accepted)
                registry.end_refresh(id, flight);
        }
        if (!aside)
            awaited.push_back(std::move(flight));
    }
    const auto deadline = options.wait ? now + *options.wait : std::chrono::steady_clock::time_point::max();
    for (const auto& flight : awaited)
        if (!flight->wait_until(deadline, options.stopped))
            break;  // the deadline passed, or the caller stopped: the others are not waited for either
    return {};
}

json collect_mcp_tool_defs(const McpRegistry& registry)
{
    json all = json::array();
    for (auto& [id, definitions] : registry.tools())
        for (auto& definition : definitions)
            all.push_back(std::move(definition));
    return all;
}

json collect_offered_mcp_tool_defs(const McpRegistry& registry, const db::Database& db)
{
    std::set<std::string> enabled;
    if (auto rows = db::list_mcp_servers(db))
        for (const auto& row : *rows)
            if (row.enabled)
                enabled.insert(row.id);
    // A provider refuses a request that offers one name twice (a server that lists a tool twice).
    std::set<std::string> names;
    json offered = json::array();
    for (auto& [id, definitions] : registry.tools())
        if (enabled.contains(id))
            for (auto& definition : definitions) {
                const auto function = definition.find("function");
                if (function != definition.end() && function->is_object() && function->contains("name") &&
                    (*function)["name"].is_string() && !names.insert((*function)["name"].get<std::string>()).second)
                    continue;
                offered.push_back(std::move(definition));
            }
    return offered;
}

}  // namespace orvane::mcp
