/*
 * Judges a request by its headers through two independent checks that share no state. One splits
 * the Host value into a lower-cased name and an optional port, then compares both; the other scans
 * the header list until it meets a mark of a browser.
 */
#include "gateway/server/loopback_guard.h"

#include "core/text/ascii.h"

#include <charconv>
#include <string>
#include <strings.h>

namespace orvane::gateway {

namespace {

struct Authority {
    std::string host;
    std::optional<unsigned> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; none when the port is not a number.
std::optional<Authority> parse_authority(std::string_view text)
{
    Authority authority;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The brackets stay in the host, so "[::1]" equals neither name that is_loopback_host
        // accepts.
        authority.host = ascii_lower(text.substr(0, close + 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        const auto colon = text.rfind(':');
        authority.host = ascii_lower(text.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = text.substr(colon + 1);
    }
    // A bare trailing colon, as in "localhost:", also enters here; from_chars fails on the empty
    // text, so it is not taken for a missing port.
    if (!port_text.empty() || text.ends_with(':')) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // "80x" parses as 80 but leaves `end` before the x, so it is refused.
        if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
            return std::nullopt;
        authority.port = port;
    }
    return authority;
}

bool same_text(std::string_view one, std::string_view other)
{
    // Equal sizes come first, so the comparison stays inside both views and a mere prefix does not
    // match.
    return one.size() == other.size() && ::strncasecmp(one.data(), other.data(), one.size()) == 0;
}

}  // namespace

bool is_loopback_host(std::optional<std::string_view> host, unsigned port)
{
    if (!host)
        return false;
    const auto authority = parse_authority(*host);
    if (!authority || (authority->host != "127.0.0.1" && authority->host != "localhost"))
        return false;
    return authority->port ? *authority->port == port : port == 80;
}

bool sent_by_a_web_page(HeaderViews headers)
{
    for (const auto& [name, value] : headers) {
        if (same_text(name, "origin"))
            return true;
        // A value of "none" does not end the scan: a later Origin still counts.
        if (same_text(name, "sec-fetch-site") && !same_text(value, "none"))
            return true;
    }
    return false;
}

}  // namespace orvane::gateway
