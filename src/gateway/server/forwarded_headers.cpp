/*
 * Decides which header lines cross between caller and upstream, and replaces the caller's
 * credentials with the stored key on the way. Requests go through each_upstream_request_header(),
 * which filters, merges repeated names and adds the key lines; responses need only stays_on_hop().
 * Each direction has one form that appends text to a head and one that builds owned lines, and
 * both use the same rules, so a changed rule holds for both. Lookups return views into the lines
 * they were given, which must outlive the result.
 */
#include "gateway/server/forwarded_headers.h"

#include "core/text/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <strings.h>

namespace orvane::gateway {

namespace {

// Strips spaces and tabs only; a text of nothing else becomes empty.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view one, std::string_view other)
{
    // The sizes are compared first because a view has no terminating zero: strncasecmp is then
    // bounded by a length that both views have.
    return one.size() == other.size() && ::strncasecmp(one.data(), other.data(), one.size()) == 0;
}

// Hop-by-hop headers, and the framing headers the gateway writes itself.
constexpr std::array<std::string_view, 11> own_hop = {
    "connection", "keep-alive",          "proxy-connection",    "te",
    "trailer",    "trailers",            "upgrade",             "proxy-authenticate",
    "proxy-authorization", "transfer-encoding", "content-length",
};

// Whether a Connection header lists `name`: then it is hop-by-hop too.
bool named_by_connection(HeaderViews headers, std::string_view name)
{
    // Goes through every Connection line, as the header may be repeated.
    for (const auto& [key, value] : headers) {
        if (!same_name(key, "connection"))
            continue;
        for (std::string_view rest = value; !rest.empty();) {
            // For "close, X-Trace" the first turn compares "close" and the second "X-Trace",
            // trimmed. Without a comma, npos makes substr take all that is left, and the loop ends
            // after it.
            const auto comma = rest.find(',');
            if (same_name(trim(rest.substr(0, comma)), name))
                return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

bool stays_on_hop(HeaderViews headers, std::string_view name)
{
    return std::ranges::any_of(own_hop, [&](std::string_view hop) { return same_name(hop, name); }) ||
           named_by_connection(headers, name);
}

bool visible_ascii(std::string_view value)
{
    // Taken as unsigned char, since a byte above 0x7F could be negative as a plain char. An empty
    // value passes.
    return std::ranges::all_of(value, [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

// The headers besides Authorization in which providers read a key: the messages API's, Azure's and
// Google's. A caller's value never passes; a header the caller used carries the stored key instead,
// and none is added for a caller that used none.
constexpr std::array<std::string_view, 3> key_headers = {"x-api-key", "api-key", "x-goog-api-key"};

bool is_key_header(std::string_view name)
{
    return std::ranges::any_of(key_headers, [&](std::string_view key) { return same_name(key, name); });
}

// Needs all the incoming lines, not just this one, because a Connection line anywhere among them
// can make this name hop-by-hop. The value is judged line by line, so one line of a repeated name
// may pass while another is dropped.
bool passes_upstream(HeaderViews incoming, const HeaderView& line)
{
    const auto& [name, value] = line;
    return !same_name(name, "host") && !same_name(name, "authorization") && !same_name(name, "expect") &&
           !is_key_header(name) && visible_ascii(value) && !stays_on_hop(incoming, name);
}

// The value of the first line called `name`, over either form of header lines.
template <typename Lines>
std::optional<std::string_view> first_named(const Lines& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            return std::string_view(value);
    return std::nullopt;
}

// Hands `emit(name, value, value_tail)` each header for the upstream, its name as received, then
// the key's line.
template <class Emit>
void each_upstream_request_header(HeaderViews incoming, std::string_view api_key, Emit&& emit)
{
    for (std::size_t index = 0; index < incoming.size(); ++index) {
        const auto& [name, value] = incoming[index];
        if (!passes_upstream(incoming, incoming[index]))
            continue;
        // Counts only lines that would pass themselves, so a dropped line neither takes the place
        // of a good one nor supplies the last value.
        const auto same = [&](const HeaderView& other) {
            return same_name(other.first, name) && passes_upstream(incoming, other);
        };
        if (std::any_of(incoming.begin(), incoming.begin() + long(index), same))
            continue;  // sent already, in the place of its first line
        // From "a: 1", "b: 2", "a: 3" come "a: 3" and then "b: 2": the first line gives the place
        // and the spelling of the name, the last one the value.
        std::string_view last = value;
        for (std::size_t later = index + 1; later < incoming.size(); ++later)
            if (same(incoming[later]))
                last = incoming[later].second;
        emit(name, last, std::string_view());
    }
    // A line break in the key would end the header line and start another, so a key with a control
    // character other than tab is not sent at all. Bytes above 0x7F are allowed here, unlike in
    // the caller's values.
    const bool valid_key =
        std::ranges::none_of(api_key, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
    if (!valid_key)
        return;
    // The key goes as a separate tail, so that the appending form needs no joined string of its
    // own.
    emit("authorization", "Bearer ", api_key);
    for (const std::string_view key_header : key_headers)
        if (first_named(incoming, key_header))
            emit(key_header, api_key, std::string_view());
}

std::vector<HeaderView> views_of(const HeaderList& headers)
{
    // The views point into the strings of `headers`, which must stay alive and unchanged while
    // they are used.
    std::vector<HeaderView> views;
    views.reserve(headers.size());
    for (const auto& [name, value] : headers)
        views.emplace_back(name, value);
    return views;
}

// The value of the one line called `name`; none when it is missing or repeated.
template <typename Lines>
std::optional<std::string_view> only_named(const Lines& headers, std::string_view name)
{
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (!same_name(key, name))
            continue;
        // A second line gives none even when its value equals the first.
        if (found)
            return std::nullopt;
        found = std::string_view(value);
    }
    return found;
}

}  // namespace

std::optional<std::string_view> first_header(HeaderViews headers, std::string_view name)
{
    return first_named(headers, name);
}

std::optional<std::string_view> only_header(HeaderViews headers, std::string_view name)
{
    return only_named(headers, name);
}

std::optional<std::string_view> header_value(const HeaderList& headers, std::string_view name)
{
    return first_named(headers, name);
}

std::optional<std::string_view> only_header_value(const HeaderList& headers, std::string_view name)
{
    return only_named(headers, name);
}

// Adds to what `head` already holds and writes no closing blank line, so the caller can still add
// its own framing headers and must end the head itself.
void append_upstream_request_headers(std::string& head, HeaderViews incoming, std::string_view api_key)
{
    each_upstream_request_header(incoming, api_key, [&](std::string_view name, std::string_view value,
                                                        std::string_view tail) {
        // Lowered byte by byte straight into `head`, which spares a temporary string for each
        // name.
        for (const char c : name)
            head.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        head.append(": ").append(value).append(tail).append("\r\n");
    });
}

HeaderList upstream_request_headers(const HeaderList& incoming, std::string_view api_key)
{
    const auto views = views_of(incoming);
    HeaderList out;
    each_upstream_request_header(views, api_key, [&](std::string_view name, std::string_view value,
                                                     std::string_view tail) {
        // Copies name and value, so the result does not depend on `incoming` or on the views.
        out.emplace_back(ascii_lower(name), std::string(value).append(tail));
    });
    return out;
}

void append_caller_response_headers(std::string& head, HeaderViews upstream)
{
    // Here the upstream's own Connection lines decide what is dropped. Its content-length is
    // dropped too, and whoever builds the head must write the framing anew.
    for (const auto& [name, value] : upstream)
        if (!stays_on_hop(upstream, name))
            head.append(name).append(": ").append(value).append("\r\n");
}

HeaderList caller_response_headers(const HeaderList& upstream)
{
    const auto views = views_of(upstream);
    HeaderList out;
    for (const auto& [name, value] : views)
        if (!stays_on_hop(views, name))
            out.emplace_back(name, value);
    return out;
}

// Several lines are accepted when they agree: "5" and "5" give 5, while "5" and "6" give none. One
// bad line voids them all, so a caller that gets none must frame the body in another way.
std::optional<unsigned long long> declared_content_length(HeaderViews upstream)
{
    std::optional<unsigned long long> length;
    for (const auto& [name, value] : upstream) {
        if (!same_name(name, "content-length"))
            continue;
        const auto text = trim(value);
        unsigned long long parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole trimmed text must be digits: "12x", "+5", "-1" and "5, 5" all fail, as does a
        // number too large for the type, which from_chars reports as an error.
        if (error != std::errc() || end != text.data() + text.size() || text.empty() || (length && *length != parsed))
            return std::nullopt;
        length = parsed;
    }
    return length;
}

std::optional<unsigned long long> upstream_content_length(const HeaderList& upstream)
{
    // The temporary views last until the call returns, and the result is a number that points to
    // nothing.
    return declared_content_length(views_of(upstream));
}

}  // namespace orvane::gateway
