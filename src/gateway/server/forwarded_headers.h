// Which headers cross the gateway. Hop-by-hop headers (and those a Connection header names) stay on
// their own hop in both directions, and the message framing is always the gateway's own; the
// caller's credentials never reach the upstream, in any header a provider reads a key from; the
// stored key does.
//
// Each rule is written once, over header lines as views (HeaderViews, pointing into a parsed
// message); the proxy appends what passes straight into the head it sends. The HeaderList forms
// give the same answers over owned lines.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::gateway {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using HeaderView = std::pair<std::string_view, std::string_view>;
using HeaderViews = std::span<const HeaderView>;

// The value of the first header named `name` (any case), or none.
std::optional<std::string_view> header_value(const HeaderList& headers, std::string_view name);
std::optional<std::string_view> first_header(HeaderViews headers, std::string_view name);

// The value of the header named `name` (any case) when there is exactly one; none when it is
// missing or repeated (two Host lines must not let the first one vouch for the request).
std::optional<std::string_view> only_header_value(const HeaderList& headers, std::string_view name);
std::optional<std::string_view> only_header(HeaderViews headers, std::string_view name);

// The headers sent upstream for the caller's `incoming` lines (in arrival order): names in lower
// case; `host`, `authorization`, the other key headers (`x-api-key`, `api-key`, `x-goog-api-key`),
// hop-by-hop and framing headers and `expect` dropped; a value holding a byte other than visible
// ASCII or tab dropped; of a repeated name only the last value kept (in the place of the first).
// Then `authorization: Bearer {api_key}`, and `{name}: {api_key}` for each other key header the
// caller sent, unless the key cannot be a header value (then no key header at all).
HeaderList upstream_request_headers(const HeaderList& incoming, std::string_view api_key);
// The same, appended to `head` as "name: value\r\n" lines.
void append_upstream_request_headers(std::string& head, HeaderViews incoming, std::string_view api_key);

// The upstream's header lines that go back to the caller, every repeat kept (several set-cookie
// lines stay several), without hop-by-hop and framing headers. `content-encoding` passes untouched.
HeaderList caller_response_headers(const HeaderList& upstream);
// The same, appended to `head` as "name: value\r\n" lines, names as the upstream wrote them.
void append_caller_response_headers(std::string& head, HeaderViews upstream);

// The upstream's content-length, when it sent exactly one valid value.
std::optional<unsigned long long> upstream_content_length(const HeaderList& upstream);
std::optional<unsigned long long> declared_content_length(HeaderViews upstream);

}  // namespace orvane::gateway
