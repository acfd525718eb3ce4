/*
 * Fetches the download page, scrapes a version and a package link out of its text with regular
 * expressions, and remembers which version went with which link. check_latest_version collects the
 * page in memory, hands it to the pure find_latest_version and stores a complete pair in a
 * process-wide map. offered_version reads that map under the same mutex, so it finds nothing until
 * a check has succeeded. The dotted-version comparison shares no state with the rest.
 */
#include "online/update_check.h"

#include "core/json.h"
#include "core/net/http_client.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace orvane::online {

namespace {

using namespace std::chrono_literals;

// Unicode white space, for the patterns' "\s" (RE2's own "\s" is ASCII only). Used inside brackets.
#define ORVANE_WHITE_SPACE R"(\t\n\x{0B}\f\r \x{85}\p{Z})"

constexpr std::size_t max_page_bytes = 4u << 20;  // a larger page is scanned up to here
constexpr auto page_timeout = 30s;

std::mutex offers_mutex;
std::map<std::string, std::string, std::less<>> offers;  // download URL → version; guarded by offers_mutex

// The numbers of a dotted decimal version, none when it is anything else.
std::optional<std::vector<std::uint64_t>> dotted_numbers(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    std::vector<std::uint64_t> numbers;
    while (true) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // from_chars stops at the first character that is no digit, so the end test rejects
        // "3-beta"; the empty test catches "1..2" and a trailing dot, and the error covers a
        // number past 64 bits.
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        numbers.push_back(number);
        if (dot == std::string_view::npos)
            return numbers;
        text.remove_prefix(dot + 1);
    }
}

// An empty result can stand for "no match" because each pattern's group needs at least one
// character.
std::string first_group(std::string_view text, const RE2& pattern)
{
    std::string group;
    if (!RE2::PartialMatch(text, pattern, &group))
        return {};
    return group;
}

}  // namespace

void to_json(json& out, const LatestVersion& latest)
{
    out = json{{"download_url", latest.download_url}, {"version", latest.version}};
}

std::string download_page_url(std::string_view base)
{
    return fmt::format("{}/orvane-cn/", base);
}

LatestVersion find_latest_version(std::string_view page, std::string_view base)
{
    // Compiled at each call: the check runs only when the user asks for it.
    const RE2 product_version(R"((?:Orvane|Tarnwell(?:[_)" ORVANE_WHITE_SPACE R"(-]|%20|%2D|%5F)+CN)[%_)"
                              ORVANE_WHITE_SPACE R"(-]+v?([0-9]+\.[0-9]+(?:\.[0-9]+)?))");
    // The word boundaries keep "rev1.2.3" and "v1.2.3beta" from matching.
    const RE2 bare_version(R"(\bv([0-9]+\.[0-9]+\.[0-9]+)\b)");
    const RE2 absolute_link(R"((https?://[^ "'<>]+\.deb))");
    const RE2 relative_link(R"((wp-content/downloads/[^"'<>)" ORVANE_WHITE_SPACE R"(]+\.deb))");

    LatestVersion latest;
    latest.version = first_group(page, product_version);
    if (latest.version.empty())
        latest.version = first_group(page, bare_version);

    // The absolute form has to be tried first: the relative pattern would also match inside a full
    // link and put `base` in place of its host.
    if (auto link = first_group(page, absolute_link); !link.empty())
        latest.download_url = std::move(link);
    else if (auto relative = first_group(page, relative_link); !relative.empty())
        latest.download_url = fmt::format("{}/{}", base, relative);
    else if (!latest.version.empty())
        latest.download_url = fmt::format("{}/wp-content/downloads/Orvane_{}_amd64.deb", base, latest.version);
    return latest;
}

Result<LatestVersion> check_latest_version(const std::string& base)
{
    HttpRequest request;
    request.url = download_page_url(base);
    request.total_timeout = page_timeout;
    std::string page;
    auto head = http_stream(
        request, [](const HttpHead&) { return true; },
        [&](std::string_view chunk) {
            // The append is clipped to the room left, so the page never exceeds the limit and the
            // subtraction cannot wrap.
            page.append(chunk.substr(0, max_page_bytes - page.size()));
            return page.size() < max_page_bytes;
        });
    if (!head)
        return fail(head.error());
    auto latest = find_latest_version(page, base);
    // A result without a version is still returned but not remembered; an earlier entry for the
    // same link then stays.
    if (!latest.download_url.empty() && !latest.version.empty()) {
        std::lock_guard lock(offers_mutex);
        offers[latest.download_url] = latest.version;
    }
    return latest;
}

std::optional<std::string> offered_version(std::string_view download_url)
{
    std::lock_guard lock(offers_mutex);
    const auto found = offers.find(download_url);
    if (found == offers.end())
        return std::nullopt;
    // Returned as a copy, since a later check may overwrite the entry once the lock is gone.
    return found->second;
}

std::optional<int> compare_dotted_versions(std::string_view a, std::string_view b)
{
    auto first = dotted_numbers(a), second = dotted_numbers(b);
    if (!first || !second)
        return std::nullopt;
    // Vectors compare element by element and a shorter prefix counts as less, so without the
    // padding 0.3 would be older than 0.3.0. Parts compare as numbers: 0.10 against 0.9 gives 1.
    const auto length = std::max(first->size(), second->size());
    first->resize(length);
    second->resize(length);
    return *first == *second ? 0 : *first < *second ? -1 : 1;
}

#undef ORVANE_WHITE_SPACE

}  // namespace orvane::online
