/*
 * Turns text from an MCP server into checked JSON, sorts it into request, notification, response
 * or invalid, and builds the JSON-RPC 2.0 messages sent back. The functions share no state. Text
 * goes through parse_rpc_message first, then rpc_kind, whose answer decides whether
 * rpc_response_result or reply_to_server_request may be given the message.
 */
#include "mcp/rpc_message.h"

#include "core/json.h"

#include <fmt/format.h>

namespace orvane::mcp {

namespace {

// Thrown by the depth callback to abandon the parse at once; returning false there would merely
// drop the nested value and go on.
struct TooDeep {};

}  // namespace

Result<json> parse_rpc_message(std::string_view text)
{
    if (text.size() > max_message_bytes)
        return fail("MCP 消息格式错误", fmt::format("message of {} bytes", text.size()));
    // nlohmann's parser is iterative, but what reads the value afterwards (dump, copies) recurses:
    // a nesting deeper than any schema needs is refused while parsing.
    const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t, json&) {
        if (depth > max_message_depth)
            throw TooDeep{};
        return true;
    };
    try {
        // The false turns off the parser's exceptions for malformed text, which arrives as a
        // discarded value instead.
        json value = json::parse(text, limit_depth, false);
        if (value.is_discarded())
            return fail("MCP 消息格式错误", "not JSON");
        return value;
    } catch (const TooDeep&) {
        return fail("MCP 消息格式错误", "nested too deeply");
    }
}

// An id counts only as a number or string, so a method with a null id is a Notification, and an
// error reply with a null id is Invalid.
RpcKind rpc_kind(const json& message)
{
    if (!message.is_object())
        return RpcKind::Invalid;
    const bool has_method = message.contains("method") && message["method"].is_string();
    const bool has_id = message.contains("id") && (message["id"].is_number() || message["id"].is_string());
    if (has_method)
        return has_id ? RpcKind::Request : RpcKind::Notification;
    if (has_id && (message.contains("result") || message.contains("error")))
        return RpcKind::Response;
    return RpcKind::Invalid;
}

json make_rpc_request(long long id, std::string_view method, const json& params)
{
    json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null())
        request["params"] = params;
    return request;
}

json make_rpc_notification(std::string_view method)
{
    return {{"jsonrpc", "2.0"}, {"method", method}};
}

json make_rpc_result(const json& id, const json& result)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

json make_rpc_error(const json& id, int code, std::string_view message)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// An error member wins over a result. {"error": {"code": -32000, "message": "busy"}} fails with
// "busy (code -32000)"; a missing or mistyped field falls back to its default. With neither
// member, the result is an empty object.
Result<json> rpc_response_result(const json& response)
{
    if (auto error = response.find("error"); error != response.end()) {
        std::string message = "未知错误";
        long long code = 0;
        if (error->is_object()) {
            if (auto text = error->find("message"); text != error->end() && text->is_string())
                message = text->get<std::string>();
            if (auto number = error->find("code"); number != error->end() && number->is_number_integer())
                code = number->get<long long>();
        }
        return fail(fmt::format("{} (code {})", message, code));
    }
    return response.value("result", json::object());
}

// Needs a message rpc_kind called a Request: both members are read unchecked. The id is echoed so
// the server can match the reply.
json reply_to_server_request(const json& request)
{
    if (request["method"] == "ping")
        return make_rpc_result(request["id"], json::object());
    return make_rpc_error(request["id"], -32601, "Method not found");
}

}  // namespace orvane::mcp
