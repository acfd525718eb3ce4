// The two ways the MCP client reaches a server: a child's standard streams (one JSON-RPC message
// a line) and streamable HTTP (one POST a message, answered with JSON or an event stream). A
// transport answers the server's own requests (ping) itself and hands its notifications to a
// handler. Requests may overlap, from any threads: each answer goes to the request of its id, and
// only the first answer of an id counts.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>
#include <functional>
#include <optional>

namespace orvane {
class CancelToken;
}

namespace orvane::mcp {

using Clock = std::chrono::steady_clock;

// When a wait gives up: at `deadline`, or when `cancel` is raised (checked several times a second).
struct WaitLimit {
    std::optional<Clock::time_point> deadline;
    const CancelToken* cancel = nullptr;
};

// Whether a request that failed can have reached the server. One the server cannot have seen (its
// input closed before the whole line went in, an HTTP session the server no longer knows) may be
// sent again on a new connection; any other may have run there, and is not.
enum class Delivery { NotSent, MaybeSent };

// What a request came back with: the answer's `result`, or the JSON-RPC error or transport failure
// as the error (text: a description of what went wrong; "等待响应超时" when the deadline passed).
class McpTransport {
public:
    virtual ~McpTransport() = default;
    // Sends `request` (it carries its id) and waits within `limit` for the answer of that id.
    // `delivery` is set to whether the request can have reached the server.
    virtual Result<json> request(const json& request, const WaitLimit& limit, Delivery& delivery) = 0;
    // Sends a notification; nothing comes back.
    virtual Result<> notify(const json& notification) = 0;
    // Ends the conversation: the child process is ended, the HTTP session deleted. Idempotent.
    virtual void close() = 0;
    // True once no request can succeed any more: the child ended, the transport failed, or it was
    // closed. A kept connection that reads true is made anew.
    virtual bool ended() const = 0;
    // Called with each notification of the server (on the transport's reader, which it must not
    // hold up: a handler that talks to the server again hands that to another thread).
    using NotificationHandler = std::function<void(const json& notification)>;
    virtual void set_notification_handler(NotificationHandler handler) = 0;
    // Called once when the conversation ends by itself (the server exited or closed its output,
    // the transport broke), not when it is closed; on the transport's reader, which it must not
    // hold up. A transport with nothing of its own to end (HTTP) never calls it.
    using EndHandler = std::function<void()>;
    virtual void set_end_handler(EndHandler handler) = 0;
};

// The text a timed-out wait fails with.
inline constexpr const char* wait_timed_out_text = "等待响应超时";
inline constexpr const char* wait_cancelled_text = "连接已放弃";
// The reason a server is given for a request the user's stop cancelled.
inline constexpr const char* user_stopped_text = "用户已停止本次调用";

}  // namespace orvane::mcp
