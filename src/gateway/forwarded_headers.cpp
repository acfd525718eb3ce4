/*
 * Decides which header fields cross the gateway in either direction, and looks up single fields in
 * a header list. Both filters first gather the names that Connection fields list, then drop those
 * together with the fixed hop-by-hop and framing names; the request filter also puts the gateway's
 * own key in place of the caller's authorization. Nothing is kept between calls, and field names
 * are matched without regard to case.
 */
#include "gateway/forwarded_headers.h"

#include "core/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <strings.h>

namespace orvane::gateway {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Hop-by-hop headers, and the framing headers the gateway writes itself.
constexpr std::array<std::string_view, 10> own_hop = {
    "connection", "keep-alive",     "proxy-connection", "te",             "trailer",
    "trailers",   "upgrade",        "proxy-authenticate", "proxy-authorization", "transfer-encoding",
};

// The names a Connection header lists are hop-by-hop too.
std::vector<std::string> connection_named(const HeaderList& headers)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) != "connection")
            continue;
        // Splits at commas: "close, X-Trace" yields "close" and "x-trace", and the empty item in
        // "a,,b" is skipped. Without a further comma the whole remainder is the last item.
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto item = trim(rest.substr(0, comma));
            if (!item.empty())
                names.push_back(ascii_lower(item));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return names;
}

// `name` must already be in lower case, since both lists hold lower-case names and the comparison
// is exact.
bool stays_on_hop(const std::string& name, const std::vector<std::string>& named)
{
    return std::ranges::find(own_hop, name) != own_hop.end() || name == "content-length" ||
           std::ranges::find(named, name) != named.end();
}

bool visible_ascii(std::string_view value)
{
    return std::ranges::all_of(value, [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

}  // namespace

std::optional<std::string_view> header_value(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
            return std::string_view(value);
    return std::nullopt;
}

// Answers nullopt both for an absent field and for a repeated one, even when the repeats are
// equal. An empty value still counts as found.
std::optional<std::string_view> only_header_value(const HeaderList& headers, std::string_view name)
{
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size() || ::strncasecmp(key.data(), name.data(), name.size()) != 0)
            continue;
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

HeaderList upstream_request_headers(const HeaderList& incoming, std::string_view api_key)
{
    const auto named = connection_named(incoming);
    HeaderList out;
    for (const auto& [raw_name, value] : incoming) {
        std::string name = ascii_lower(raw_name);
        if (name == "host" || name == "authorization" || name == "expect" || stays_on_hop(name, named))
            continue;
        if (!visible_ascii(value))
            continue;
        // Repeated fields collapse into one, with the last value at the first one's position: A:
        // 1, B: 2, A: 3 becomes a: 3, b: 2.
        const auto found = std::ranges::find(out, name, &HeaderList::value_type::first);
        if (found != out.end())
            found->second = value;
        else
            out.emplace_back(std::move(name), value);
    }
    // A control character such as a line feed would end the header line early, so with such a key
    // the request goes out without any authorization field.
    const bool valid_key =
        std::ranges::none_of(api_key, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
    if (valid_key)
        out.emplace_back("authorization", "Bearer " + std::string(api_key));
    return out;
}

HeaderList caller_response_headers(const HeaderList& upstream)
{
    const auto named = connection_named(upstream);
    HeaderList out;
    // Repeats are kept here, unlike in requests, so two Set-Cookie fields both reach the caller,
    // with their names spelled as received.
    for (const auto& [name, value] : upstream)
        if (!stays_on_hop(ascii_lower(name), named))
            out.emplace_back(name, value);
    return out;
}

std::optional<unsigned long long> upstream_content_length(const HeaderList& upstream)
{
    std::optional<unsigned long long> length;
    for (const auto& [name, value] : upstream) {
        if (ascii_lower(name) != "content-length")
            continue;
        const auto text = trim(value);
        unsigned long long parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole trimmed value must be one decimal number that fits. "5" given twice yields 5,
        // while "5" and "6", "5, 5", an empty value or an overflow yield nullopt, the same as no
        // field.
        if (error != std::errc() || end != text.data() + text.size() || text.empty() || (length && *length != parsed))
            return std::nullopt;
        length = parsed;
    }
    return length;
}

}  // namespace orvane::gateway
