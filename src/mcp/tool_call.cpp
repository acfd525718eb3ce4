#include "mcp/tool_call.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "mcp/client.h"
#include "mcp/connection_pool.h"
#include "mcp/conversion.h"

#include <fmt/format.h>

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

std::string tool_call_sse_refusal_text()
{
    return fmt::format("{} {} 已移除 SSE 支持，请将该 server 类型改为 streamable-http", mcp_client_name,
                       mcp_client_major_minor);
}

Result<std::string> call_mcp_tool(const db::Database& db, std::string_view tool_name, const json& args,
                                  McpCallLimits limits, const CancelToken* stop)
{
    auto name = parse_mcp_tool_name(tool_name);
    if (!name)
        return fail(fmt::format("非法的 MCP 工具名: {}", tool_name));
    auto row = TRY(db::load_mcp_server(db, name->server_id));
    if (!row)
        return fail(fmt::format("找不到 MCP server '{}'", name->server_id));
    if (!row->enabled)
        return fail(fmt::format("MCP server '{}' 未启用", name->server_id));
    if (row->transport == "http" || row->transport == "streamable-http") {
        if (!row->url)
            return fail(fmt::format("MCP server '{}' 缺少 url", row->id));
    } else if (row->transport == "sse") {
        return fail(tool_call_sse_refusal_text());
    } else if (row->transport != "stdio") {
        return fail("不支持的 MCP transport 类型: " + row->transport);
    }

    const auto cancelled = [&] { return fail(fmt::format("MCP 工具 '{}' 调用已取消", name->tool)); };
    auto& pool = McpConnectionPool::shared();
    Result<json> answer = fail("");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = pool.acquire(*row, limits.initialize, stop);
        if (!connection) {
            if (connection.error().kind == MakeFailure::Kind::Stopped)
                return cancelled();
            if (connection.error().kind == MakeFailure::Kind::Transport)
                return fail(connection.error().text);
            return fail(fmt::format("MCP 连接失败: {}", connection.error().text));
        }
        {
            const KeptConnection::Use use(**connection);
            answer = (*connection)->client().call_tool(name->tool, args, {Clock::now() + limits.call, stop});
        }
        const bool gave_up = !answer && (answer.error().text == wait_timed_out_text || answer.error().text == wait_cancelled_text);
        if (answer || gave_up || !(*connection)->ended())
            break;
        // The server ended, or its transport failed, before it answered: once more on a new one.
        pool.discard(*connection);
    }
    if (!answer) {
        if (answer.error().text == wait_timed_out_text)
            return fail(fmt::format("MCP 工具 '{}' 调用超时({}s)", name->tool, limits.call.count()));
        if (answer.error().text == wait_cancelled_text)
            return cancelled();
        return fail(fmt::format("MCP 工具 '{}' 调用失败: {}", name->tool, answer.error().text));
    }
    const std::string text = mcp_content_to_text(answer->value("content", json::array()));
    const auto is_error = answer->find("isError");
    if (is_error != answer->end() && *is_error == true)
        return fail(fmt::format("MCP 工具 '{}' 返回错误:\n{}", name->tool, text));
    return text;
}

}  // namespace orvane::mcp
