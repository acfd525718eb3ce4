#include "mcp/discovery.h"

#include "core/json.h"
#include "core/task_runtime.h"
#include "db/agent/mcp_servers.h"
#include "mcp/launch.h"
#include "mcp/registry.h"

#include <fmt/format.h>
#include <set>
#include <spdlog/spdlog.h>
#include <thread>

namespace orvane::mcp {

namespace {

constexpr auto settle_poll = std::chrono::milliseconds(50);

void refresh_one_mcp_server(db::McpServer server, McpRegistry registry, std::chrono::seconds limit)
{
    CancelToken cancel;
    AttemptSettlement settlement;
    const std::string id = server.id;
    // The timer abandons the attempt: it records the time-out first, then makes the attempt stop
    // where it stands (its child ended, its HTTP request cut off).
    auto timer = TaskRuntime::shared().after(limit, [registry, settlement, cancel, id, limit]() mutable {
        if (settlement.settle()) {
            const auto text = fmt::format("连接超时（{}s 内未响应）", limit.count());
            spdlog::warn("[mcp] server '{}': {}", id, text);
            registry.store_error(id, text);
        }
        cancel.request();
    });
    connect_mcp_server(server, registry, &cancel, settlement);
    timer.request();
}

}  // namespace

Result<> collect_mcp_tools(McpRegistry& registry, const db::Database& db, std::chrono::seconds limit,
                           SlowServers slow)
{
    auto rows = db::list_mcp_servers(db);
    if (!rows) {
        spdlog::warn("[mcp] 读取 MCP 配置失败: {}", rows.error().text);
        return {};
    }
    std::vector<db::McpServer> kept;
    for (auto& row : *rows)
        if (row.enabled && !registry.has_tools(row.id))
            kept.push_back(std::move(row));
    if (kept.empty())
        return {};
    spdlog::info("[mcp] 并发刷新 {} 个 server（单 server 超时 {}s）", kept.size(), limit.count());

    struct Pending {
        std::atomic<int> left;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = 0;
    const auto errors = registry.errors();
    for (auto& row : kept) {
        const bool aside = slow == SlowServers::ContactedAside && (errors.contains(row.id) || needs_npm_install(row));
        if (aside && !registry.begin_retry(row.id))
            continue;  // its earlier retry still runs
        if (!aside)
            pending->left.fetch_add(1);
        TaskRuntime::shared().spawn("mcp refresh " + row.id,
                                    [row = std::move(row), registry, pending, limit, aside](const CancelToken&) mutable -> Result<> {
                                        refresh_one_mcp_server(row, registry, limit);
                                        if (aside)
                                            registry.end_retry(row.id);
                                        else
                                            pending->left.fetch_sub(1);
                                        return {};
                                    });
    }
    // Every attempt ends within its limit plus the moment it takes to end its process.
    const auto deadline = std::chrono::steady_clock::now() + limit + std::chrono::seconds(5);
    while (pending->left.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(settle_poll);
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
    json offered = json::array();
    for (auto& [id, definitions] : registry.tools())
        if (enabled.contains(id))
            for (auto& definition : definitions)
                offered.push_back(std::move(definition));
    return offered;
}

}  // namespace orvane::mcp
