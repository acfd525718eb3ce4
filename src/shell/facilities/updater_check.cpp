/*
 * Decides whether an update manifest offers this platform a newer package. check_for_update vets
 * the address, fetches the manifest and hands its text to read_update_manifest, which orders the
 * two versions with compare_versions and picks out the platform's entry. There are three outcomes
 * to keep apart: an error, an empty optional when nothing newer is offered, and a filled
 * AvailableUpdate. No state is kept between calls. The signature is only carried along here; the
 * download step checks it against the package.
 */
#include "shell/facilities/updater_check.h"

#include "core/json.h"
#include "core/net/http_client.h"
#include "platform/paths.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace orvane::shell {

namespace {

// parse_version lets through only values with exactly three core numbers, and compare_versions
// indexes them relying on that.
struct Version {
    std::vector<unsigned long> core;      // major, minor, patch
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

std::optional<unsigned long> number(std::string_view text)
{
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character that is not a digit, so the end
    // must be compared too: "12" gives 12, while "1a", "-1", empty text and a value too large give
    // nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2" and the caller can refuse it. The pieces
// are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Takes "v1.2.3-beta.1+x" apart into the core 1, 2, 3 and the identifiers "beta" and "1".
std::optional<Version> parse_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // Build metadata goes before the dash is sought, or the dash in "1.2.3+a-b" would be read as
    // the start of a pre-release.
    text = text.substr(0, text.find('+'));
    const auto dash = text.find('-');
    Version version;
    for (auto part : split(text.substr(0, dash), '.')) {
        auto value = number(part);
        if (!value)
            return std::nullopt;
        version.core.push_back(*value);
    }
    if (version.core.size() != 3)
        return std::nullopt;
    if (dash != std::string_view::npos)
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Catches "1.2.3-" and "1.2.3-a..b".
            if (part.empty())
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
    return version;
}

int compare_identifiers(const std::string& a, const std::string& b)
{
    const auto na = number(a), nb = number(b);
    // Numbers compare by value, so 2 comes before 10; as text "10" would come first.
    if (na && nb)
        return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    // Two empty optionals are equal, so this is taken only when exactly one side is a number.
    if (na != nb)
        return na ? -1 : 1;   // numeric identifiers sort before alphanumeric ones
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b)
{
    const auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i])
            return va->core[i] < vb->core[i] ? -1 : 1;
    // A release is newer than any of its pre-releases.
    if (va->prerelease.empty() || vb->prerelease.empty())
        return va->prerelease.empty() == vb->prerelease.empty() ? 0 : va->prerelease.empty() ? 1 : -1;
    // Only the shared positions are compared, and the first difference decides: "rc.1" against
    // "rc.2" gives 0 and then -1.
    for (std::size_t i = 0; i < std::min(va->prerelease.size(), vb->prerelease.size()); ++i)
        if (int order = compare_identifiers(va->prerelease[i], vb->prerelease[i]))
            return order;
    // With all shared identifiers equal, the longer list is newer: 1.0.0-beta comes before
    // 1.0.0-beta.1.
    return va->prerelease.size() == vb->prerelease.size() ? 0 : va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

Result<> check_updater_endpoint(std::string_view endpoint, bool from_override)
{
    // The prefix is 8 characters long, so the size test asks for something after it.
    if (endpoint.starts_with("https://") && endpoint.size() > 8)
        return {};
    // The ":" or "/" closing the prefix keeps out a longer host name that merely begins with the
    // same digits.
    if (from_override && (endpoint.starts_with("http://127.0.0.1:") || endpoint.starts_with("http://127.0.0.1/")))
        return {};
    return fail("The configured updater endpoint must use a secure protocol like `https`.", std::string(endpoint));
}

Result<std::optional<AvailableUpdate>> read_update_manifest(std::string_view text, std::string_view current_version,
                                                            std::string_view platform)
{
    // Text that does not parse becomes null, which fails the object test below, so both cases
    // share one error.
    const json manifest = parse_json(text).value_or(json());
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
        return fail("更新清单格式错误", std::string(text.substr(0, 200)));
    const std::string version = manifest["version"].get<std::string>();
    const auto order = compare_versions(version, current_version);
    if (!order)
        return fail("更新清单格式错误", "version: " + version);
    // Returning before the platform is looked up means that a manifest that is not newer is no
    // error even if it lacks this platform.
    if (*order <= 0)
        return std::optional<AvailableUpdate>{};

    const json platforms = manifest.value("platforms", json::object());
    const json entry = platforms.is_object() && platforms.contains(platform) ? platforms[std::string(platform)] : json();
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
        !entry["signature"].is_string())
        return fail(fmt::format("更新清单中没有 {} 平台的安装包", platform));
    // Checked, not read with a default: a member of another type would throw past the caller's answer.
    for (const char* key : {"notes", "pub_date"})
        if (manifest.contains(key) && !manifest[key].is_string())
            return fail("更新清单格式错误", key);
    AvailableUpdate update;
    // "v1.2.0" is passed on as "1.2.0", the form the page sees and the download step looks for in
    // the signature's trusted comment.
    update.version = version.starts_with('v') ? version.substr(1) : version;
    update.current_version = std::string(current_version);
    update.notes = manifest.value("notes", "");
    update.date = manifest.value("pub_date", "");
    update.url = entry["url"].get<std::string>();
    update.signature = entry["signature"].get<std::string>();
    return std::optional<AvailableUpdate>(std::move(update));
}

Result<std::optional<AvailableUpdate>> check_for_update(const std::string& endpoint, bool from_override,
                                                        const std::string& current_version)
{
    // Comes first so that no request goes out to a refused address.
    TRY(check_updater_endpoint(endpoint, from_override));
    HttpRequest request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.total_timeout = std::chrono::seconds(30);
    const HttpResponse response = TRY(http_request(request));
    if (response.status != 200)
        return fail(fmt::format("检查更新失败: HTTP {}", response.status), endpoint);
    return read_update_manifest(response.body, current_version, platform::platform_id());
}

}  // namespace orvane::shell
