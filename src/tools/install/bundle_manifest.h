// The tool bundle manifest: a JSON document listing prebuilt ZIP packages of the managed tools per
// version and platform, where it is found, how it is read, and the look-ups made in it.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

inline constexpr const char* bundle_manifest_variable = "ORVANE_TOOL_BUNDLE_URL";
inline constexpr const char* bundle_manifest_setting = "tool_bundle_manifest_url";
inline constexpr const char* default_bundle_manifest_url = "https://orvane.app/wp-content/orvane-tool-bundles/manifest.json";

struct BundleEntry {
    std::string tool_id;
    std::string version;
    std::string platform;
    std::string url;     // absolute, or relative to the manifest's base_url
    std::string sha256;  // hexadecimal, compared byte for byte with the file's digest
    std::uint64_t size = 0;
};

struct BundleManifest {
    std::string base_url;  // empty when absent
    std::vector<BundleEntry> bundles;
};

// The manifest's location: $ORVANE_TOOL_BUNDLE_URL when set and valid UTF-8 (used as it is, also
// empty), else the stored setting when given, else the built-in address.
std::string bundle_manifest_url(const std::optional<std::string>& stored = std::nullopt);

// Parses a manifest: exactly one JSON value (an object or the array [base_url, bundles]), no
// byte-order mark, known keys once each with their types, `size` a whole number 0 to 2^64 - 1.
// Errors name the field ("missing field `bundles`", "duplicate field `url`").
Result<BundleManifest> parse_bundle_manifest(std::string_view text);

// Reads the manifest at `location`: a "file://" location from the disk ("读取本地清单失败 {}: {}",
// "解析本地清单失败: {}"), any other with an HTTP GET limited to 15 s ("获取工具包清单失败: {}",
// "工具包清单返回 HTTP {}", "解析工具包清单失败: {}"). Blocking: call it from a task.
Result<BundleManifest> fetch_bundle_manifest(const std::string& location);

// The path a "file://" location names: every leading "file://" removed, then a run of leading "/"
// shortened to one, nothing decoded. "file:///opt/b.zip" names /opt/b.zip; "file://b.zip" the
// relative b.zip.
std::string local_path_of(std::string_view location);

// The first entry for this tool, this version and this build's platform, with its url resolved
// against base_url; none when there is none.
std::optional<BundleEntry> find_bundle(const BundleManifest& manifest, std::string_view tool_id, std::string_view version,
                                       std::string_view platform);
// The version of the first entry for this tool and platform.
std::optional<std::string> bundle_version_for_tool(const BundleManifest& manifest, std::string_view tool_id,
                                                   std::string_view platform);

}  // namespace orvane::tools
