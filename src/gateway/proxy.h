// One forwarded request: the caller's request rebuilt for the upstream with the stored key, the
// answer streamed back as it arrives (status and headers first, then the body piece by piece), and
// one request-log line when the answer ends. Socket-free: the server supplies the caller's side.
#pragma once
#include "gateway/forward.h"
#include "gateway/forwarded_headers.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::gateway {

class UpstreamSession;

// The caller's request as the server parsed its head; the body is pulled on demand.
struct CallerRequest {
    std::string method;
    std::string target;   // as received; empty for the authority form of CONNECT
    unsigned version = 11;  // 10 or 11
    bool keep_alive = true;
    HeaderList headers;   // in arrival order, names as sent
    bool has_body = false;
    std::optional<std::uint64_t> body_size;  // when the caller sent a content-length
    // The next piece of the body: its count, 0 at the end, none when reading failed.
    std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> read_body;
    // Whether the body was read to its end (the connection may then carry the next request).
    std::function<bool()> body_complete;
};

// The caller's side of the connection. Every write goes out at once, in one system call where it
// can; false once the caller is gone.
class CallerWriter {
public:
    virtual ~CallerWriter() = default;
    virtual bool write(std::initializer_list<std::string_view> pieces) = 0;
};

struct ProxyOutcome {
    bool keep_alive = false;  // the connection may carry another request
};

// Handles one request to its end and never throws. `bound_port` is the port the caller must
// address; `cancel` ends an exchange in flight when the gateway stops.
ProxyOutcome proxy_request(GatewayState& state, UpstreamSession& session, unsigned bound_port,
                           CallerRequest& request, CallerWriter& writer, const std::atomic<bool>& cancel);

}  // namespace orvane::gateway
