// How the gateway splits an upstream base URL and joins a request target onto it. Pure functions.
#pragma once
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::gateway {

struct UpstreamParts {
    std::string origin;  // scheme "://" authority, or the whole base when it has no "://"
    std::string prefix;  // the path after the authority with one trailing "/" removed; may be empty
    bool operator==(const UpstreamParts&) const = default;
};

// Where the upstream is, from its origin text ("https://api.example.com", "http://127.0.0.1:8080").
struct UpstreamOrigin {
    bool tls = false;
    std::string host;       // without the brackets of an IPv6 address
    std::string port;       // as written, or 80 / 443
    std::string authority;  // the Host header: the origin's authority as written, user info removed
    std::string key;        // "https://{host}:{port}": which kept connections serve it
};

// Fails for an origin that is not http or https or has no host ("不支持的上游地址: {origin}").
Result<UpstreamOrigin> parse_upstream_origin(std::string_view origin);

// Whether a request sent to `base_url` would come back to a gateway listening on
// 127.0.0.1:`port`: its host is "localhost", or an address that connects there (127.0.0.1 or
// 0.0.0.0 in any spelling that name look-up reads as one, also IPv4-mapped IPv6), and its port
// (80 or 443 when left out) is `port`. Host names that only a name look-up could tell are not
// resolved here; the server finds those when it connects.
bool names_the_gateway(std::string_view base_url, std::uint16_t port);

// Splits `base_url` (only the text before its first "?" counts) into origin and path prefix.
UpstreamParts split_upstream_url(std::string_view base_url);

// The path (with its query) that the upstream is sent after the origin, for a request whose target
// is `target` as the server received it: an absolute-form target keeps only its path, and `prefix`
// goes in front unless the target is already under it (the prefix followed by "/", the query or the
// end: "/v1admin" is not under "/v1" and becomes "/v1/v1admin").
std::string join_upstream_path(std::string_view prefix, std::string_view target);

// Whether `joined` may follow an origin: empty or starting with "/", so nothing a caller sends can
// change the host the key goes to.
bool is_safe_upstream_path(std::string_view joined);

// Whether the path of `joined` (before its query) is one that every upstream reads alike and that
// stays below `prefix`. Plain "." and ".." segments (between "/") are resolved, and a ".." that
// climbs above the prefix, or above the root without one, makes the path unsafe; a segment that
// some read as nothing (";x", "%2f", a backslash, "%20", a byte that is not UTF-8) is no folder to
// climb out of. A dot segment spelled any other way is unsafe wherever it stands, since an
// upstream, or what runs in front of it, may read it as one where this check would not:
// percent-encoded at any depth ("%2e", "%252e", "%u002e"), in a character that normalizes to dots
// (U+FF0E, U+2025), with a path parameter ("..;x") or an encoded "?" or "#" behind it, with blanks
// or characters that lenient readers drop around it, or beside a separator that some read as "/"
// (a backslash, "/" and "\" encoded, U+FF0F). So is any control character (NUL, a line feed, a
// tab) and any overlong UTF-8 form ("%c0%ae"), and a segment still encoded after four decodings. An encoded "/" in a
// name ("openai%2Fgpt-4o") stays a name. The path itself is sent as it is; this only decides
// whether it is sent at all.
bool stays_under_prefix(std::string_view prefix, std::string_view joined);

// `joined` with the value of each "key" parameter of its query (where Google's API reads a key;
// the name compared once decoded, as servers read it) replaced by `api_key`, percent-encoded: a
// caller's own key never reaches the upstream there either, and none is added for a caller that sent
// none. Everything else stays byte for byte. Appended to `out`.
void append_with_stored_query_key(std::string& out, std::string_view joined, std::string_view api_key);

// `origin` for the log: a user name and password in its authority ("https://user:secret@host")
// become "***", so a key carried in the base URL never reaches a log line.
std::string loggable_origin(std::string_view origin);

// "http://127.0.0.1:{port}", then the prefix of `upstream_base_url` (with a "/" between when the
// prefix lacks one); and the upstream's origin.
std::pair<std::string, std::string> gateway_url_for(std::string_view upstream_base_url, unsigned port);

}  // namespace orvane::gateway
