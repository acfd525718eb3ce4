#include "tools/install/bundle_manifest.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "tools/npm/npm_registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <iterator>
#include <set>
#include <vector>

namespace orvane::tools {

namespace {

using namespace std::chrono_literals;

constexpr auto manifest_timeout = 15s;
constexpr std::size_t max_manifest_bytes = 8u << 20;

// Thrown by the helpers below and caught only in parse_bundle_manifest. It is no std::exception,
// so a helper called outside that try block would need a handler of its own.
struct ManifestError {
    std::string text;
};

const json& member(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw ManifestError{fmt::format("missing field `{}`", key)};
    return *it;
}

std::string text_field(const json& value, const char* key)
{
    if (!value.is_string())
        throw ManifestError{fmt::format("invalid type: {} for field `{}`, expected a string", value.type_name(), key)};
    return value.get<std::string>();
}

std::uint64_t size_field(const json& value)
{
    // The parser stores whole numbers without a minus sign as unsigned, so 10 passes while -1,
    // 10.0 and "10" are refused.
    if (!value.is_number_unsigned())
        throw ManifestError{fmt::format("invalid value for field `size`: {}, expected u64", dump_json(value))};
    return value.get<std::uint64_t>();
}

BundleEntry entry_from(const json& value)
{
    if (value.is_array()) {
        if (value.size() != 6)
            throw ManifestError{fmt::format("invalid length {}, expected struct BundleEntry with 6 elements", value.size())};
        // The values fill BundleEntry in the order of its members, so this list, the object form
        // below and the struct must change together. Braces evaluate from left to right, so the
        // leftmost bad field is the one reported.
        return {text_field(value[0], "tool_id"), text_field(value[1], "version"), text_field(value[2], "platform"),
                text_field(value[3], "url"),     text_field(value[4], "sha256"),  size_field(value[5])};
    }
    if (!value.is_object())
        throw ManifestError{fmt::format("invalid type: {}, expected struct BundleEntry", value.type_name())};
    return {text_field(member(value, "tool_id"), "tool_id"),
            text_field(member(value, "version"), "version"),
            text_field(member(value, "platform"), "platform"),
            text_field(member(value, "url"), "url"),
            text_field(member(value, "sha256"), "sha256"),
            size_field(member(value, "size"))};
}

std::vector<BundleEntry> bundles_from(const json& value)
{
    if (!value.is_array())
        throw ManifestError{fmt::format("invalid type: {}, expected a sequence of struct BundleEntry", value.type_name())};
    std::vector<BundleEntry> bundles;
    // One bad entry refuses the whole list, even when it belongs to another tool or platform.
    for (const auto& item : value)
        bundles.push_back(entry_from(item));
    return bundles;
}

BundleManifest manifest_from(const json& value)
{
    if (value.is_array()) {
        if (value.size() != 2)
            throw ManifestError{fmt::format("invalid length {}, expected struct BundleManifest with 2 elements", value.size())};
        return {text_field(value[0], "base_url"), bundles_from(value[1])};
    }
    if (!value.is_object())
        throw ManifestError{fmt::format("invalid type: {}, expected struct BundleManifest", value.type_name())};
    BundleManifest manifest;
    // Optional only in the object form; the two-element array must hold a text in this place.
    if (const auto base = value.find("base_url"); base != value.end())
        manifest.base_url = text_field(*base, "base_url");
    manifest.bundles = bundles_from(member(value, "bundles"));
    return manifest;
}

Result<std::string> read_local_file(const std::string& path)
{
    auto text = read_regular_file(path, max_manifest_bytes);
    if (!text)
        return fail(file_error_text(text.error()));
    if (!is_utf8(*text))
        return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

}  // namespace

std::string bundle_manifest_url(const std::optional<std::string>& stored)
{
    // A variable that is set but not UTF-8 is passed over as if unset, and the stored location,
    // then the default, gets its turn.
    if (const char* value = std::getenv(bundle_manifest_variable); value && is_utf8(value))
        return value;
    if (stored && !stored->empty())
        return *stored;
    return default_bundle_manifest_url;
}

Result<BundleManifest> parse_bundle_manifest(std::string_view text)
{
    // The parser would skip a byte order mark by itself, so it has to be refused before the text
    // gets there.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("expected value at line 1 column 1");
    // The reader keeps the last of repeated keys; the callback sees every key first and refuses a
    // repeat within one object.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    // Each open object has its own set of keys: {"a":{"x":1},"b":{"x":2}} passes, while
    // {"x":1,"x":2} records "x". Only the first repeat is kept and parsing goes on, so a syntax
    // error later in the text is reported instead.
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            open_objects.emplace_back();
        else if (event == json::parse_event_t::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == json::parse_event_t::key && !open_objects.empty() &&
                 !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        return true;
    };
    json document;
    try {
        document = json::parse(text, watch);
    } catch (const json::exception& error) {
        return fail(error.what());
    }
    if (!duplicate.empty())
        return fail(fmt::format("duplicate field `{}`", duplicate));
    try {
        return manifest_from(document);
    } catch (const ManifestError& error) {
        return fail(error.text);
    }
}

// Once the prefix is gone, "//srv/a.json" gives "/srv/a.json" and "a.json" stays relative to the
// working directory. Nothing is percent-decoded: "a%20b" names a file with those very characters.
std::string local_path_of(std::string_view location)
{
    while (location.starts_with("file://"))
        location.remove_prefix(7);
    const bool absolute = location.starts_with('/');
    while (location.starts_with('/'))
        location.remove_prefix(1);
    std::string path = absolute ? "/" : "";
    path.append(location);
    return path;
}

Result<BundleManifest> fetch_bundle_manifest(const std::string& location)
{
    if (location.size() >= 7 && location.starts_with("file://")) {
        const auto path = local_path_of(location);
        const auto text = read_local_file(path);
        if (!text)
            return fail(fmt::format("读取本地清单失败 {}: {}", path, text.error().text));
        auto manifest = parse_bundle_manifest(*text);
        if (!manifest)
            return fail(fmt::format("解析本地清单失败: {}", manifest.error().text));
        return manifest;
    }
    HttpRequest request;
    request.url = location;
    request.total_timeout = manifest_timeout;
    // The body is read whole only up to a bound: a manifest is a few kilobytes.
    std::string body;
    bool too_big = false;
    bool got_head = false;
    const auto head = http_stream(
        request,
        [&](const HttpHead& head) {
            got_head = true;
            return head.status >= 200 && head.status <= 299;
        },
        [&](std::string_view chunk) {
            // Tested before appending, so body never grows past the bound; the flag lets the code
            // after the call tell this stop from a complete body.
            if (body.size() + chunk.size() > max_manifest_bytes) {
                too_big = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    if (!head) {
        // A failure once the head has arrived is a failure of reading the body.
        if (got_head)
            return fail(fmt::format("解析工具包清单失败: {}", head.error().text), head.error().detail);
        return fail(fmt::format("获取工具包清单失败: {}", head.error().text), head.error().detail);
    }
    if (head->status < 200 || head->status > 299)
        return fail(fmt::format("工具包清单返回 HTTP {}", http_status_text(head->status)));
    if (too_big)
        return fail("解析工具包清单失败: 清单过大");
    auto manifest = parse_bundle_manifest(body);
    if (!manifest)
        return fail(fmt::format("解析工具包清单失败: {}", manifest.error().text));
    return manifest;
}

std::optional<BundleEntry> find_bundle(const BundleManifest& manifest, std::string_view tool_id, std::string_view version,
                                       std::string_view platform)
{
    // The version must match as text, so "v1.2.3" is not found for "1.2.3"; of several equal
    // entries the first wins.
    for (const auto& entry : manifest.bundles) {
        if (entry.tool_id != tool_id || entry.version != version || entry.platform != platform)
            continue;
        BundleEntry found = entry;
        if (!found.url.starts_with("http://") && !found.url.starts_with("https://")) {
            std::string joined = manifest.base_url;
            if (!joined.ends_with('/'))
                joined.push_back('/');
            joined.append(found.url);
            found.url = std::move(joined);
        }
        return found;
    }
    return std::nullopt;
}

std::optional<std::string> bundle_version_for_tool(const BundleManifest& manifest, std::string_view tool_id,
                                                   std::string_view platform)
{
    // The manifest's order decides, not the version numbers: with 1.2.0 listed before 1.3.0 the
    // answer is 1.2.0.
    for (const auto& entry : manifest.bundles)
        if (entry.tool_id == tool_id && entry.platform == platform)
            return entry.version;
    return std::nullopt;
}

}  // namespace orvane::tools
