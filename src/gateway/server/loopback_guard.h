// Who may use the gateway: only callers that address it as the loopback host and port, and no web
// page at all. A DNS-rebinding page sends its own Host; any page, from any origin, gets an Origin
// or a Sec-Fetch-Site from the browser. So no web page spends the stored key, while command-line
// clients, which send the right Host and neither header, pass.
#pragma once
#include "gateway/server/forwarded_headers.h"

#include <optional>
#include <string_view>

namespace orvane::gateway {

// True when `host` names 127.0.0.1 or localhost with `port` (the port may be left out only when it
// is 80). A missing Host is refused.
bool is_loopback_host(std::optional<std::string_view> host, unsigned port);

// True when a browser sent the request for a web page: it carries an Origin (any: a page served
// from another loopback port, "null" from a sandboxed one), or a Sec-Fetch-Site other than "none"
// (which marks an address the user typed). A browser adds one or both even to a no-cors
// "text/plain" POST; command-line clients send neither.
bool sent_by_a_web_page(HeaderViews headers);

}  // namespace orvane::gateway
