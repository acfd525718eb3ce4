#include "gateway/server/loopback_guard.h"

#include "core/text/ascii.h"

#include <charconv>
#include <string>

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
    if (!port_text.empty() || text.ends_with(':')) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
            return std::nullopt;
        authority.port = port;
    }
    return authority;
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

bool is_loopback_origin(std::optional<std::string_view> origin)
{
    if (!origin)
        return true;
    const std::string text = ascii_lower(*origin);
    std::string_view rest;
    if (text.starts_with("http://"))
        rest = std::string_view(text).substr(7);
    else if (text.starts_with("https://"))
        rest = std::string_view(text).substr(8);
    else
        return false;
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    const auto authority = parse_authority(rest);
    return authority && (authority->host == "127.0.0.1" || authority->host == "localhost" || authority->host == "[::1]");
}

bool is_foreign_page_fetch(std::optional<std::string_view> origin, std::optional<std::string_view> fetch_site)
{
    if (origin || !fetch_site)
        return false;
    const std::string site = ascii_lower(*fetch_site);
    return site == "cross-site" || site == "same-origin";
}

}  // namespace orvane::gateway
