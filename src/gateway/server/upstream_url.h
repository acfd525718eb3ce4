// How the gateway splits an upstream base URL and joins a request target onto it. Pure functions.
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace orvane::gateway {

struct UpstreamParts {
    std::string origin;  // scheme "://" authority, or the whole base when it has no "://"
    std::string prefix;  // the path after the authority with one trailing "/" removed; may be empty
    bool operator==(const UpstreamParts&) const = default;
};

// Splits `base_url` (only the text before its first "?" counts) into origin and path prefix.
UpstreamParts split_upstream_url(std::string_view base_url);

// The path (with its query) that the upstream is sent after the origin, for a request whose target
// is `target` as the server received it: an absolute-form target keeps only its path, and `prefix`
// goes in front unless the target already begins with it (a plain leading-text test).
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
