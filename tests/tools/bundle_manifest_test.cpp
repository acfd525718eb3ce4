/*
 * Checks the manifest of tool bundles from text to use: which documents parse and with what error,
 * how an entry is found and its URL completed, how a local file is read, and where the manifest's
 * address comes from. The parser cases form a table; the other tests call the functions directly,
 * the last one with a temporary home and the process's environment.
 */
#include "tools/install/bundle_manifest.h"

#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace orvane::tools {
namespace {

// An entry in object form; the cases below also use the array form, with the values in this same
// order.
const std::string entry_json =
    R"({"tool_id": "rederi-agent", "version": "1.2.3", "platform": "linux-x86_64", "url": "r.zip", "sha256": "ab", "size": 7})";

// `error` needs to be only a part of the message, so a case can name just the field or the phrase
// that matters.
struct ManifestCase {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
};

class ParseBundleManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ParseBundleManifest, FollowsTheDocumentRules)
{
    const auto parsed = parse_bundle_manifest(GetParam().text);
    if (GetParam().error.empty()) {
        // The message after << is evaluated only when the check fails, so error() is not called on
        // a parsed result.
        EXPECT_TRUE(parsed) << parsed.error().text;
        return;
    }
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().text.find(GetParam().error), std::string::npos) << parsed.error().text;
}

// The size must fit an unsigned 64-bit number: 18446744073709551615, which is 2^64 - 1, passes,
// while -1 and 1.5 are refused. `base_url` may be absent but not null, and `bundles` may be empty
// but not absent. Unknown keys are skipped, whereas a repeated known key is an error.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseBundleManifest,
    ::testing::Values(
        ManifestCase{"without_base_url", R"({"bundles": [)" + entry_json + "]}", ""},
        ManifestCase{"empty_bundles", R"({"base_url": "x", "bundles": []})", ""},
        ManifestCase{"array_form", R"(["https://b", [["t", "1", "p", "u", "s", 18446744073709551615]]])", ""},
        ManifestCase{"unknown_keys_ignored", R"({"extra": {"a": 1}, "bundles": []})", ""},
        ManifestCase{"trailing_blanks", "{\"bundles\": []} \r\n\t", ""},
        ManifestCase{"missing_bundles", R"({"base_url": "x"})", "missing field `bundles`"},
        ManifestCase{"duplicate_key",
                     R"({"bundles": [{"tool_id": "a", "tool_id": "b", "version": "1", "platform": "p", "url": "u", "sha256": "s", "size": 1}]})",
                     "duplicate field `tool_id`"},
        ManifestCase{"negative_size", R"({"bundles": [["t", "1", "p", "u", "s", -1]]})", "size"},
        ManifestCase{"fraction_size", R"({"bundles": [["t", "1", "p", "u", "s", 1.5]]})", "size"},
        ManifestCase{"null_text", R"({"base_url": null, "bundles": []})", "base_url"},
        ManifestCase{"short_entry", R"({"bundles": [["t", "1"]]})", "struct BundleEntry with 6 elements"},
        ManifestCase{"not_a_record", "42", "struct BundleManifest"},
        ManifestCase{"trailing_text", R"({"bundles": []} x)", "parse"},
        ManifestCase{"byte_order_mark", "\xEF\xBB\xBF{\"bundles\": []}", "expected value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BundleManifest, LooksUpByToolVersionAndPlatformAndResolvesRelativeUrls)
{
    const auto manifest = parse_bundle_manifest(R"({"base_url": "https://cdn/b", "bundles": [
        ["rederi-agent", "2.0.0", "linux-x86_64", "r2.zip", "s", 1],
        ["rederi-agent", "3.0.0", "linux-x86_64", "https://other/r3.zip", "s", 1],
        ["rederi-agent", "3.0.0", "Linux-x86_64", "wrong.zip", "s", 1],
        ["rederi-agent", "4.0.0", "linux-x86_64", "HTTPS://x/r4.zip", "s", 1]]})");
    ASSERT_TRUE(manifest) << manifest.error().text;
    // The first entry listed for the tool and platform wins, not the highest version: 2.0.0 stands
    // before 3.0.0 and 4.0.0.
    EXPECT_EQ(bundle_version_for_tool(*manifest, "rederi-agent", "linux-x86_64"), "2.0.0");
    EXPECT_EQ(find_bundle(*manifest, "rederi-agent", "2.0.0", "linux-x86_64")->url, "https://cdn/b/r2.zip");
    EXPECT_EQ(find_bundle(*manifest, "rederi-agent", "3.0.0", "linux-x86_64")->url, "https://other/r3.zip");
    EXPECT_EQ(find_bundle(*manifest, "rederi-agent", "4.0.0", "linux-x86_64")->url, "https://cdn/b/HTTPS://x/r4.zip");
    // Versions are compared as text: "v2.0.0" does not find "2.0.0".
    EXPECT_FALSE(find_bundle(*manifest, "rederi-agent", "v2.0.0", "linux-x86_64"));
    EXPECT_FALSE(bundle_version_for_tool(*manifest, "rederi-agent", "linux-aarch64"));
}

TEST(BundleManifest, ReadsALocalManifestAndNamesWhatFailed)
{
    testing::TempHome home;
    const auto path = home.root() / "manifest.json";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // fetch reads it.
    std::ofstream(path) << R"({"base_url": "file:///opt/b/", "bundles": []})";
    const auto local = fetch_bundle_manifest("file://" + path.string());
    ASSERT_TRUE(local) << local.error().text;
    EXPECT_EQ(local->base_url, "file:///opt/b/");
    EXPECT_EQ(local_path_of("file://file:///opt/m.json"), "/opt/m.json");
    EXPECT_EQ(local_path_of("file://server/m.json"), "server/m.json");

    const auto missing = fetch_bundle_manifest("file://" + (home.root() / "none.json").string());
    ASSERT_FALSE(missing);
    // Only the start is compared, since the reason that follows the path is not fixed here.
    EXPECT_TRUE(missing.error().text.starts_with("读取本地清单失败 " + (home.root() / "none.json").string() + ": "))
        << missing.error().text;
    EXPECT_TRUE(fetch_bundle_manifest("").error().text.starts_with("获取工具包清单失败: "));

    // A variable that is set but empty still wins over the setting and gives an empty address.
    // Only with the variable unset and no setting does the default apply.
    setenv(bundle_manifest_variable, "", 1);
    EXPECT_EQ(bundle_manifest_url("https://setting"), "");
    unsetenv(bundle_manifest_variable);
    EXPECT_EQ(bundle_manifest_url(std::nullopt), default_bundle_manifest_url);
}

}  // namespace
}  // namespace orvane::tools
