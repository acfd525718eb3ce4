#include "gateway/upstream_url.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::gateway {

UpstreamParts split_upstream_url(std::string_view base_url)
{
    const std::string_view base = base_url.substr(0, base_url.find('?'));
    const auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return {std::string(base), {}};
    const auto slash = base.find('/', scheme_end + 3);
    if (slash == std::string_view::npos)
        return {std::string(base), {}};
    std::string_view prefix = base.substr(slash);
    if (prefix.ends_with('/'))
        prefix.remove_suffix(1);
    return {std::string(base.substr(0, slash)), std::string(prefix)};
}

std::string join_upstream_path(std::string_view prefix, std::string_view target)
{
    std::string_view path = target;
    if (path.starts_with("http://") || path.starts_with("https://")) {
        const std::string_view rest = path.substr(path.find("://") + 3);
        const auto slash = rest.find('/');
        path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    if (prefix.empty() || path.starts_with(prefix))
        return std::string(path);
    std::string joined(prefix);
    if (!path.starts_with('/'))
        joined += '/';
    joined += path;
    return joined;
}

bool is_safe_upstream_path(std::string_view joined)
{
    return joined.empty() || joined.starts_with('/');
}

std::string loggable_origin(std::string_view origin)
{
    const auto scheme_end = origin.find("://");
    const auto authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto authority_end = std::min(origin.find_first_of("/?#", authority_start), origin.size());
    const auto at = origin.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority_start)
        return std::string(origin);
    return fmt::format("{}***{}", origin.substr(0, authority_start), origin.substr(at));
}

std::pair<std::string, std::string> gateway_url_for(std::string_view upstream_base_url, unsigned port)
{
    auto parts = split_upstream_url(upstream_base_url);
    std::string url = fmt::format("http://127.0.0.1:{}", port);
    if (!parts.prefix.empty()) {
        if (!parts.prefix.starts_with('/'))
            url += '/';
        url += parts.prefix;
    }
    return {std::move(url), std::move(parts.origin)};
}

}  // namespace orvane::gateway
