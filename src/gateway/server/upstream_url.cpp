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

// The length of the separator at the start of `path`, 0 for none: "/", and what an upstream may
// also take for one: a backslash and the percent-encoded "%2f" and "%5c" (either case). So a segment of
// dots around an encoded separator ("..%2fadmin") counts as the dot segment it becomes there.
std::size_t separator_at(std::string_view path)
{
    if (path.starts_with('/') || path.starts_with('\\'))
        return 1;
    if (path.size() >= 3 && path[0] == '%' &&
        ((path[1] == '2' && (path[2] == 'f' || path[2] == 'F')) || (path[1] == '5' && (path[2] == 'c' || path[2] == 'C'))))
        return 3;
    return 0;
}

// Calls `visit` with each segment of `path` between separators, empty ones included.
template <class Visit>
void for_each_segment(std::string_view path, Visit visit)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size();) {
        if (const auto length = separator_at(path.substr(i)); length > 0) {
            visit(path.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    visit(path.substr(start));
}

int segment_depth(std::string_view path)
{
    int depth = 0;
    for_each_segment(path, [&](std::string_view segment) {
        if (!segment.empty())
            depth += dot_count(segment) == 2 ? -1 : dot_count(segment) == 1 ? 0 : 1;
    });
    return depth;
}

}  // namespace

bool stays_under_prefix(std::string_view prefix, std::string_view joined)
{
    const int floor = segment_depth(prefix);
    int depth = 0;
    bool stays = true;
    for_each_segment(joined.substr(0, joined.find('?')), [&](std::string_view segment) {
        const int dots = dot_count(segment);
        if (dots == 2 && --depth < floor)
            stays = false;
        if (!segment.empty() && dots == 0)
            ++depth;
    });
    return stays;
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
