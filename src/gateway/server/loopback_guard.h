// Who may use the gateway: only callers that address it as the loopback host and port, and no web
// page of a foreign origin. A browser sends the page's Host, and Origin on a cross-origin request
// that could read or change anything; where it leaves Origin out (an image, a link, a no-cors fetch)
// it still marks the request as cross-site. So no web page (nor a DNS-rebinding one) spends the
// stored key, while command-line clients, which send the right Host and neither header, pass.
#pragma once
#include <optional>
#include <string_view>

namespace orvane::gateway {

// True when `host` names 127.0.0.1 or localhost with `port` (the port may be left out only when it
// is 80). A missing Host is refused.
bool is_loopback_host(std::optional<std::string_view> host, unsigned port);

// True when there is no Origin, or it is an http(s) origin on 127.0.0.1, localhost or [::1].
bool is_loopback_origin(std::optional<std::string_view> origin);

// True when a request without Origin carries `Sec-Fetch-Site: cross-site` (a browser sent it for a
// page of another site) or `same-origin`: the gateway serves no pages, so that is the browser's own
// follow-up (the site icon) on a document a link or a typed address opened there. With an Origin,
// is_loopback_origin decides alone.
bool is_foreign_page_fetch(std::optional<std::string_view> origin, std::optional<std::string_view> fetch_site);

}  // namespace orvane::gateway
