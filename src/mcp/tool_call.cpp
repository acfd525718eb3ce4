#include "mcp/tool_call.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "mcp/client.h"
#include "mcp/conversion.h"
#include "mcp/http_transport.h"
#include "mcp/launch.h"
#include "mcp/stdio_transport.h"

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
                                  McpCallLimits limits)
{
    auto name = parse_mcp_tool_name(tool_name);
    if (!name)
        return fail(fmt::format("非法的 MCP 工具名: {}", tool_name));
    auto row = TRY(db::load_mcp_server(db, name->server_id));
    if (!row)
        return fail(fmt::format("找不到 MCP server '{}'", name->server_id));
    if (!row->enabled)
        return fail(fmt::format("MCP server '{}' 未启用", name->server_id));

    std::unique_ptr<McpTransport> transport;
    if (row->transport == "stdio") {
        transport = TRY(build_stdio(*row));
    } else if (row->transport == "http" || row->transport == "streamable-http") {
        if (!row->url)
            return fail(fmt::format("MCP server '{}' 缺少 url", row->id));
        transport = HttpTransport::create(*row->url);
    } else if (row->transport == "sse") {
        return fail(tool_call_sse_refusal_text());
    } else {
        return fail("不支持的 MCP transport 类型: " + row->transport);
    }

    auto client = McpClient::start(std::move(transport), {Clock::now() + limits.initialize, nullptr});
    if (!client)
        return fail(fmt::format("MCP 连接失败: {}", client.error().text));
    auto answer = client->call_tool(name->tool, args, {Clock::now() + limits.call, nullptr});
    client->close();
    if (!answer) {
        if (answer.error().text == wait_timed_out_text)
            return fail(fmt::format("MCP 工具 '{}' 调用超时({}s)", name->tool, limits.call.count()));
        return fail(fmt::format("MCP 工具 '{}' 调用失败: {}", name->tool, answer.error().text));
    }
    const std::string text = mcp_content_to_text(answer->value("content", json::array()));
    const auto is_error = answer->find("isError");
    if (is_error != answer->end() && *is_error == true)
        return fail(fmt::format("MCP 工具 '{}' 返回错误:\n{}", name->tool, text));
    return text;
}

}  // namespace orvane::mcp
