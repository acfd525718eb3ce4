// JSON-RPC 2.0 messages as the MCP client reads and writes them: one message parsed with bounded
// size and depth, and sorted into the three kinds a peer can send.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::mcp {

inline constexpr std::size_t max_message_bytes = 32u << 20;  // one message of a server
inline constexpr int max_message_depth = 128;

// One message from the peer, or "MCP 消息格式错误" when it is not JSON, too deep or too large.
Result<json> parse_rpc_message(std::string_view text);

enum class RpcKind { Response, Request, Notification, Invalid };
RpcKind rpc_kind(const json& message);

json make_rpc_request(long long id, std::string_view method, const json& params);
json make_rpc_notification(std::string_view method);
json make_rpc_result(const json& id, const json& result);
json make_rpc_error(const json& id, int code, std::string_view message);

// The answer of a response: its `result`, or its `error` as "{message} (code {code})".
Result<json> rpc_response_result(const json& response);

// The reply a client gives a server's request: {} for "ping", "Method not found" otherwise.
json reply_to_server_request(const json& request);

}  // namespace orvane::mcp
