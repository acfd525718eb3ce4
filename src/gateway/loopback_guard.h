// Who may use the gateway: only callers that address it as the loopback host and port, and no web
// page of a foreign origin. A browser always sends both Host and Origin on a cross-site request, so
// this keeps any web page (and a DNS-rebinding one) from spending the stored key; command-line
// clients send the right Host and no Origin.
#pragma once
#include <optional>
#include <string_view>

namespace orvane::gateway {

// True when `host` names 127.0.0.1 or localhost with `port` (the port may be left out only when it
// is 80). A missing Host is refused.
bool is_loopback_host(std::optional<std::string_view> host, unsigned port);

// True when there is no Origin, or it is an http(s) origin on 127.0.0.1, localhost or [::1].
bool is_loopback_origin(std::optional<std::string_view> origin);

}  // namespace orvane::gateway
