#include "gateway/server/upstream_url.h"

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

namespace {

// A segment that means "this folder" or "the folder above" to a server: ".", "..", and their
// percent-encoded spellings ("%2e", "%2E", ".%2e", …).
int dot_count(std::string_view segment)
{
    int dots = 0;
    while (!segment.empty()) {
        if (segment.front() == '.') {
            segment.remove_prefix(1);
        } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' && (segment[2] == 'e' || segment[2] == 'E')) {
            segment.remove_prefix(3);
        } else {
            return 0;
        }
        ++dots;
    }
    return dots <= 2 ? dots : 0;
}

int segment_depth(std::string_view path)
{
    int depth = 0;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (!segment.empty())
            depth += dot_count(segment) == 2 ? -1 : dot_count(segment) == 1 ? 0 : 1;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return depth;
}

}  // namespace

bool stays_under_prefix(std::string_view prefix, std::string_view joined)
{
    const int floor = segment_depth(prefix);
    std::string_view path = joined.substr(0, joined.find('?'));
    int depth = 0;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        const int dots = dot_count(segment);
        if (dots == 2 && --depth < floor)
            return false;
        if (!segment.empty() && dots == 0)
            ++depth;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return true;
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
