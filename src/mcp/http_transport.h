// The MCP conversation over streamable HTTP: each message is POSTed to the endpoint, which
// answers with one JSON message or an event stream carrying it; the session id the server hands
// out with the initialisation goes with every later message, and closing DELETEs the session. A
// request that fails on the way (no answer, an HTTP error such as an expired session) ends the
// transport, so that its kept connection is made anew.
#pragma once
#include "mcp/transport.h"
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::mcp {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The request headers of a row's `headers` text (a JSON object): each member whose value is a
// string, number or boolean, as text. Left out: what the transport sets itself (Content-Type,
// Accept, the session and protocol headers), names that are not HTTP tokens, values holding a line
// break, and everything past 64 headers or 8 KiB a value. Anything but an object gives none.
HttpHeaders row_headers(const std::optional<std::string>& text);

class HttpTransport final : public McpTransport {
public:
    // Sends nothing yet. `url` is used as stored; `headers` (the server's row's, such as its
    // Authorization) go with every request of the conversation, the session's end included, and
    // are never logged. With headers, a redirect is not followed, so they reach no other address.
    static std::unique_ptr<HttpTransport> create(std::string url, HttpHeaders headers = {});
    ~HttpTransport() override;

    // Only a request the server refused for an unknown session (HTTP 404 with a session id) counts
    // as not sent: the server ran nothing for it.
    Result<json> request(const json& request, const WaitLimit& limit, Delivery& delivery) override;
    Result<> notify(const json& notification) override;
    void close() override;
    bool ended() const override;
    void set_notification_handler(NotificationHandler handler) override;
    void set_end_handler(EndHandler) override {}

    struct Impl;  // public only so that the .cpp's helpers can name it

private:
    explicit HttpTransport(std::shared_ptr<Impl>);
    std::shared_ptr<Impl> m_impl;  // shared with the replies to the server's requests in flight
};

}  // namespace orvane::mcp
