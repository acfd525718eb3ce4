// The program's own MCP client: initialises a connection over a transport, lists tools page by
// page, calls a tool, and closes the connection. Once started, its requests may overlap, from any
// threads (each has an id of its own); moving and destroying it are its owner's.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "mcp/transport.h"
#include <atomic>
#include <memory>
#include <string_view>

namespace orvane::mcp {

inline constexpr std::string_view mcp_protocol_version = "2025-03-26";
// The versions whose messages this client reads and writes: a server that answers `initialize`
// with another is refused. The later ones only add what the client does not ask for.
inline constexpr std::string_view known_protocol_versions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
bool is_known_protocol_version(std::string_view version);
inline constexpr std::string_view mcp_client_name = "orvane-mcp-client";
inline constexpr std::string_view mcp_client_version = "0.2.1";
inline constexpr std::string_view mcp_client_major_minor = "0.2";

class McpClient {
public:
    // Sends `initialize` (the protocol version above, no client capabilities, the client's own
    // name and version) and then `notifications/initialized`. A server answering a version not in
    // known_protocol_versions fails with "MCP 服务器协议版本 {v} 不受支持". A failure closes the
    // transport.
    static Result<McpClient> start(std::unique_ptr<McpTransport> transport, const WaitLimit& limit);
    McpClient(McpClient&&) noexcept;
    McpClient& operator=(McpClient&&) noexcept;
    ~McpClient();  // closes

    // Every tool of every `tools/list` page, in the order received. At most `max_tool_pages`.
    Result<json> list_all_tools(const WaitLimit& limit);
    // The `tools/call` result object; `arguments` is sent only when it is an object. `delivery`,
    // when given, says whether a failed call can have reached the server.
    Result<json> call_tool(std::string_view name, const json& arguments, const WaitLimit& limit,
                           Delivery* delivery = nullptr);
    // MCP `ping`: succeeds once the server answers it within `limit`, with a result or an error,
    // so its main loop still runs.
    Result<> ping(const WaitLimit& limit);
    // Ends the connection (the server process, the HTTP session). Idempotent.
    void close();
    // Whether the connection can carry no more requests (see McpTransport::ended).
    bool ended() const;
    // Hands each notification of the server to `handler` (see McpTransport).
    void set_notification_handler(McpTransport::NotificationHandler handler);
    // Tells `handler` when the conversation ends by itself (see McpTransport).
    void set_end_handler(McpTransport::EndHandler handler);

private:
    explicit McpClient(std::unique_ptr<McpTransport> transport);
    // A request given up (its deadline passed, its wait cancelled by the caller's stop, which is the
    // user's) is cancelled at the server too with `notifications/cancelled`.
    Result<json> request(std::string_view method, const json& params, const WaitLimit& limit, Delivery& delivery);

    std::unique_ptr<McpTransport> m_transport;
    std::unique_ptr<std::atomic<long long>> m_next_id = std::make_unique<std::atomic<long long>>(0);
};

inline constexpr int max_tool_pages = 1000;

}  // namespace orvane::mcp
