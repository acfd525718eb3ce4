#include "mcp/tool_call.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "mcp/client.h"
#include "mcp/connection_pool.h"
#include "mcp/conversion.h"
#include "mcp/launch.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::mcp {

std::optional<McpToolName> parse_mcp_tool_name(std::string_view full_name)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = full_name.find("__", start)) != std::string_view::npos; start = at + 2)
        pieces.push_back(full_name.substr(start, at - start));
    pieces.push_back(full_name.substr(start));
    if (pieces.size() < 3 || pieces[0] != "mcp")
        return std::nullopt;
    McpToolName name{std::string(pieces[1]), std::string(pieces[2])};
    for (std::size_t i = 3; i < pieces.size(); ++i)
        name.tool += "__" + std::string(pieces[i]);
    return name;
}

std::optional<McpToolName> resolve_mcp_tool_name(std::string_view full_name)
{
    if (auto offered = offered_mcp_tool(full_name))
        return offered;
    return parse_mcp_tool_name(full_name);
}

std::string tool_call_sse_refusal_text()
{
    return fmt::format("{} {} 已移除 SSE 支持，请将该 server 类型改为 streamable-http", mcp_client_name,
                       mcp_client_major_minor);
}

namespace {

// The refusal of a row the call cannot use, in the call's words; none for a usable one.
std::optional<std::string> unusable_row(const std::optional<db::McpServer>& row, const std::string& server_id)
{
    if (!row)
        return fmt::format("找不到 MCP server '{}'", server_id);
    if (!row->enabled)
        return fmt::format("MCP server '{}' 未启用", server_id);
    if (row->transport == "http" || row->transport == "streamable-http")
        return row->url ? std::nullopt : std::optional(fmt::format("MCP server '{}' 缺少 url", row->id));
    if (row->transport == "sse")
        return tool_call_sse_refusal_text();
    if (row->transport != "stdio")
        return "不支持的 MCP transport 类型: " + row->transport;
    return std::nullopt;
}

// After a call timed out: a server that answers a ping is only slow in that tool and keeps its
// connection; one that does not has its main loop stuck, and is ended with its group, so the next
// call starts it again instead of waiting out the limit once more.
void end_if_stuck(McpConnectionPool& pool, const std::shared_ptr<KeptConnection>& connection,
                  const McpCallLimits& limits, const CancelToken* stop)
{
    Result<> alive = fail("");
    {
        const KeptConnection::Use use(*connection);
        alive = connection->client().ping({Clock::now() + limits.ping, stop});
    }
    if (alive || (stop && stop->requested()))
        return;
    spdlog::warn("[mcp] server '{}' 调用超时后 {}s 内未响应 ping，已结束其进程: {}", connection->server_id(),
                 limits.ping.count(), alive.error().text);
    pool.discard(connection);
}

}  // namespace

Result<std::string> call_mcp_tool(const db::Database& db, std::string_view tool_name, const json& args,
                                  McpCallLimits limits, const CancelToken* stop)
{
    auto name = resolve_mcp_tool_name(tool_name);
    if (!name)
        return fail(fmt::format("非法的 MCP 工具名: {}", tool_name));
    auto& pool = McpConnectionPool::shared();
    // Read before the row: a row the user changes, disables or deletes after this read is not
    // started from what it was.
    auto rows_seen = pool.rows_seen();
    auto row = TRY(db::load_mcp_server(db, name->server_id));
    if (auto refused = unusable_row(row, name->server_id))
        return fail(*refused);

    const auto npm_registry = npm_registry_for_servers(db);
    Result<json> answer = fail("");
    std::shared_ptr<KeptConnection> used;
    constexpr int max_rereads = 3;  // a row changed that often during one call is not chased further
    for (int attempt = 0, rereads = 0; attempt < 2; ++attempt) {
        if (attempt > 0 || rereads > 0) {
            // Sent once more, to the server as its row stands now: one disabled or deleted meanwhile
            // is not started again.
            rows_seen = pool.rows_seen();
            row = TRY(db::load_mcp_server(db, name->server_id));
            if (auto refused = unusable_row(row, name->server_id))
                return fail(*refused);
        }
        auto connection = pool.acquire(*row, limits.initialize, npm_registry, stop, rows_seen);
        if (!connection) {
            if (connection.error().kind == MakeFailure::Kind::Changed && ++rereads < max_rereads) {
                --attempt;  // nothing was sent: the row is read again
                continue;
            }
            if (connection.error().kind == MakeFailure::Kind::Stopped)
                return fail(fmt::format("MCP 工具 '{}' 调用已取消", name->tool));
            if (connection.error().kind == MakeFailure::Kind::Transport || connection.error().kind == MakeFailure::Kind::Install ||
                connection.error().kind == MakeFailure::Kind::Changed)
                return fail(connection.error().text);
            return fail(fmt::format("MCP 连接失败: {}", connection.error().text));
        }
        used = *connection;
        Delivery delivery = Delivery::MaybeSent;
        {
            const KeptConnection::Use use(*used);
            answer = used->client().call_tool(name->tool, args, {Clock::now() + limits.call, stop}, &delivery);
        }
        if (answer || delivery == Delivery::MaybeSent)
            used->note_call();
        if (answer)
            break;
        if (answer.error().text == wait_timed_out_text) {
            end_if_stuck(pool, used, limits, stop);
            break;
        }
        if (answer.error().text == wait_cancelled_text)
            break;
        if (delivery == Delivery::MaybeSent) {
            // The server may have run it: never again. A server that ended meanwhile is started
            // afresh at the next call.
            if (used->ended())
                pool.discard(used);
            break;
        }
        // Its connection had ended before the request went in: once more on a new one.
        pool.discard(used);
    }
    const auto with_notice = [restarted = used && used->take_restart_notice()](std::string text) {
        return restarted ? fmt::format("{}\n{}", restarted_notice, text) : text;
    };
    if (!answer) {
        if (answer.error().text == wait_timed_out_text)
            return fail(with_notice(fmt::format("MCP 工具 '{}' 调用超时({}s)", name->tool, limits.call.count())));
        if (answer.error().text == wait_cancelled_text)
            return fail(with_notice(fmt::format("MCP 工具 '{}' 调用已取消", name->tool)));
        return fail(with_notice(fmt::format("MCP 工具 '{}' 调用失败: {}", name->tool, answer.error().text)));
    }
    const std::string text = mcp_content_to_text(answer->value("content", json::array()));
    const auto is_error = answer->find("isError");
    if (is_error != answer->end() && *is_error == true)
        return fail(with_notice(fmt::format("MCP 工具 '{}' 返回错误:\n{}", name->tool, text)));
    return with_notice(text);
}

}  // namespace orvane::mcp
