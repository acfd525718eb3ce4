#include "mcp/registry.h"

#include "core/json.h"
#include "core/task_runtime.h"
#include "mcp/client.h"
#include "mcp/conversion.h"
#include "mcp/http_transport.h"
#include "mcp/launch.h"
#include "mcp/stdio_transport.h"

#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <spdlog/spdlog.h>

namespace orvane::mcp {

struct McpRegistry::Maps {
    // Two locks, as the two maps are read and written separately; never both held by a writer.
    mutable std::mutex tools_mutex;
    std::map<std::string, json> tools;  // guarded by tools_mutex
    mutable std::mutex errors_mutex;
    std::map<std::string, std::string> errors;  // guarded by errors_mutex
    std::mutex retries_mutex;
    std::set<std::string> retries;  // guarded by retries_mutex
};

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

bool McpRegistry::begin_retry(const std::string& server_id)
{
    std::lock_guard lock(m_maps->retries_mutex);
    return m_maps->retries.insert(server_id).second;
}

void McpRegistry::end_retry(const std::string& server_id)
{
    std::lock_guard lock(m_maps->retries_mutex);
    m_maps->retries.erase(server_id);
}

void McpRegistry::forget(const std::string& server_id)
{
    {
        std::lock_guard lock(m_maps->tools_mutex);
        m_maps->tools.erase(server_id);
    }
    clear_error(server_id);
}

std::shared_ptr<McpRegistry> new_mcp_registry()
{
    return std::make_shared<McpRegistry>();
}

struct SettleFlag {
    std::atomic<bool> settled = false;
};

AttemptSettlement::AttemptSettlement() : m_flag(std::make_shared<SettleFlag>()) {}

bool AttemptSettlement::settle()
{
    return !m_flag->settled.exchange(true);
}

bool AttemptSettlement::settled() const
{
    return m_flag->settled.load();
}

std::string sse_refusal_text()
{
    return fmt::format("{} {} 已移除 SSE 传输支持，请将该 MCP 服务器类型改为 streamable-http", mcp_client_name,
                       mcp_client_major_minor);
}

namespace {

Result<std::unique_ptr<McpTransport>> open_transport(const db::McpServer& server, const CancelToken* cancel)
{
    if (server.transport == "stdio") {
        auto transport = build_stdio(server, cancel);
        if (!transport)
            return fail("transport 构建失败: " + transport.error().text);
        return std::unique_ptr<McpTransport>(std::move(*transport));
    }
    if (server.transport == "http" || server.transport == "streamable-http") {
        if (!server.url)
            return fail("缺少 url");
        return std::unique_ptr<McpTransport>(HttpTransport::create(*server.url));
    }
    if (server.transport == "sse")
        return fail(sse_refusal_text());
    return fail("不支持的 MCP transport 类型: " + server.transport);
}

Result<json> list_server_tools(const db::McpServer& server, const CancelToken* cancel)
{
    auto transport = TRY(open_transport(server, cancel));
    const WaitLimit limit{std::nullopt, cancel};
    auto client = McpClient::start(std::move(transport), limit);
    if (!client)
        return fail("初始化失败: " + client.error().text);
    auto listed = client->list_all_tools(limit);
    client->close();
    if (!listed)
        return fail("list_tools 失败: " + listed.error().text);
    json definitions = json::array();
    for (const auto& tool : *listed)
        definitions.push_back(mcp_tool_to_definition(server.id, tool));
    return definitions;
}

}  // namespace

void connect_mcp_server(const db::McpServer& server, McpRegistry registry, const CancelToken* cancel,
                        AttemptSettlement settlement)
{
    auto outcome = list_server_tools(server, cancel);
    // An attempt its caller has abandoned leaves the registry to the caller's own record.
    if (!settlement.settle())
        return;
    if (!outcome) {
        spdlog::warn("[mcp] server '{}': {}", server.id, outcome.error().text);
        registry.store_error(server.id, outcome.error().text);
        return;
    }
    const auto count = outcome->size();
    registry.store_tools(server.id, std::move(*outcome));
    registry.clear_error(server.id);
    spdlog::info("[mcp] server '{}' 接入成功，工具数 {}", server.id, count);
}

}  // namespace orvane::mcp
