/*
 * Speaks the client side of MCP over a transport it owns. A client is handed out only by start,
 * once the handshake is complete, so later calls can rely on an initialised connection. Listing,
 * calling and pinging all go through request, which numbers the message, waits for the answer and
 * tells the server when a wait was given up. Closing and the handlers are passed on to the
 * transport, and skipped when a move has left the client without one.
 */
#include "mcp/client.h"

#include "core/json.h"
#include "core/text/utf8.h"
#include "mcp/rpc_message.h"

#include <algorithm>
#include <fmt/format.h>

namespace orvane::mcp {

bool is_known_protocol_version(std::string_view version)
{
    return std::ranges::find(known_protocol_versions, version) != std::end(known_protocol_versions);
}

McpClient::McpClient(std::unique_ptr<McpTransport> transport) : m_transport(std::move(transport)) {}
McpClient::McpClient(McpClient&&) noexcept = default;
McpClient& McpClient::operator=(McpClient&&) noexcept = default;

McpClient::~McpClient()
{
    close();
}

Result<McpClient> McpClient::start(std::unique_ptr<McpTransport> transport, const WaitLimit& limit)
{
    // The client owns the transport from here, so each early return below closes it through the
    // destructor. On success the moved-from local holds no transport and its close does nothing.
    McpClient client(std::move(transport));
    const json params = {{"protocolVersion", mcp_protocol_version},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", mcp_client_name}, {"version", mcp_client_version}}}};
    Delivery delivery;
    auto answer = TRY(client.request("initialize", params, limit, delivery));
    if (!answer.is_object() || !answer.contains("protocolVersion"))
        return fail("服务器的初始化响应无效");
    if (const auto& version = answer["protocolVersion"]; !version.is_string() || !is_known_protocol_version(version.get<std::string>()))
        return fail(fmt::format("MCP 服务器协议版本 {} 不受支持",
                                utf8_cut(version.is_string() ? version.get<std::string>() : dump_json(version), 64)));
    TRY(client.m_transport->notify(make_rpc_notification("notifications/initialized")));
    return client;
}

Result<json> McpClient::request(std::string_view method, const json& params, const WaitLimit& limit, Delivery& delivery)
{
    // The atomic counter gives overlapping requests distinct ids, starting at 1. It sits behind a
    // pointer because an atomic cannot be moved and the client must be.
    const long long id = ++*m_next_id;
    auto answer = m_transport->request(make_rpc_request(id, method, params), limit, delivery);
    // A wait given up is told from other failures by its error text alone, so the transport has to
    // report exactly these constants.
    const bool timed_out = !answer && answer.error().text == wait_timed_out_text;
    const bool stopped = !answer && answer.error().text == wait_cancelled_text;
    // MCP does not allow `initialize` to be cancelled. For example, when request 7 times out as
    // MaybeSent, the server is told to cancel id 7.
    if ((timed_out || stopped) && delivery == Delivery::MaybeSent && method != "initialize") {
        // Tells the server to stop working on it; a late answer is dropped by the transport.
        json cancelled = make_rpc_notification("notifications/cancelled");
        cancelled["params"] = {{"requestId", id}, {"reason", timed_out ? wait_timed_out_text : user_stopped_text}};
        (void)m_transport->notify(cancelled);
    }
    return answer;
}

Result<json> McpClient::list_all_tools(const WaitLimit& limit)
{
    json tools = json::array();
    std::optional<json> cursor;
    // One `limit` covers all pages together. If page 1000 still names a next cursor, the listing
    // fails and the tools gathered so far are dropped.
    for (int page = 0; page < max_tool_pages; ++page) {
        json params = json::object();
        if (cursor)
            params["cursor"] = *cursor;
        Delivery delivery;
        auto answer = TRY(request("tools/list", params, limit, delivery));
        if (auto listed = answer.find("tools"); listed != answer.end() && listed->is_array())
            for (auto& tool : *listed)
                tools.push_back(std::move(tool));
        auto next = answer.find("nextCursor");
        // A missing or non-string cursor ends the list, while an empty string still asks for
        // another page.
        if (next == answer.end() || !next->is_string())
            return tools;
        cursor = *next;
    }
    return fail("工具列表分页过多");
}

Result<json> McpClient::call_tool(std::string_view name, const json& arguments, const WaitLimit& limit,
                                  Delivery* delivery)
{
    json params = {{"name", name}};
    if (arguments.is_object())
        params["arguments"] = arguments;
    Delivery delivered;
    auto answer = request("tools/call", params, limit, delivered);
    if (delivery)
        *delivery = delivered;
    return answer;
}

Result<> McpClient::ping(const WaitLimit& limit)
{
    Delivery delivery;
    auto answer = request("ping", json::object(), limit, delivery);
    if (answer)
        return {};
    // Only a wait given up or an ended transport fails the ping.
    const auto& text = answer.error().text;
    if (text == wait_timed_out_text || text == wait_cancelled_text || ended())
        return fail(answer.error());
    return {};  // an error answer ("Method not found") is an answer all the same: the loop runs
}

void McpClient::close()
{
    if (m_transport)
        m_transport->close();
}

bool McpClient::ended() const
{
    return !m_transport || m_transport->ended();
}

void McpClient::set_notification_handler(McpTransport::NotificationHandler handler)
{
    if (m_transport)
        m_transport->set_notification_handler(std::move(handler));
}

void McpClient::set_end_handler(McpTransport::EndHandler handler)
{
    if (m_transport)
        m_transport->set_end_handler(std::move(handler));
}

}  // namespace orvane::mcp
