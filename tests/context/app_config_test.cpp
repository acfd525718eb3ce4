/*
 * Checks the configuration the program is built with, then the context assembled from it.
 * build_app_config reads the environment on each call, so the updater tests set or clear the
 * variables first, build, and clear them again for the tests that follow in the same process. The
 * endpoint and version parsers are run over tables of accepted and refused texts. The last test
 * builds the whole context and samples its permissions, its start page and its icon.
 */
#include "context/app_config.h"
#include "context/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::context {
namespace {

// EVP_DecodeBlock turns every four characters into three bytes and counts padding as zero bytes,
// so the '=' signs at the end are taken off the size: "QQ==" gives 3 - 2 = 1 byte. Text it cannot
// decode gives an empty string. The text must have at least two characters, because the count
// starts two before its end.
std::string base64_decode(std::string_view text)
{
    std::string out(text.size(), '\0');
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
    out.resize(size < 0 ? 0 : size - std::count(text.end() - 2, text.end(), '='));
    return out;
}

TEST(AppConfig, MainWindowAndIdentity)
{
    auto config = build_app_config().value();
    EXPECT_EQ(config.product_name, "Orvane");
    EXPECT_EQ(config.version, "0.2.1");
    EXPECT_EQ(config.identifier, "com.orvane.app");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.main_window();
    EXPECT_EQ(main.label, "main");
    EXPECT_TRUE(main.create && main.center && main.resizable && main.maximizable && main.minimizable && main.closable
                && main.decorations && main.visible && main.focus);
    EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.always_on_top || main.skip_taskbar);
    EXPECT_EQ(main.width, 1100);
    EXPECT_EQ(main.height, 720);
    EXPECT_EQ(main.title, "Orvane");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.devtools, false);
    EXPECT_EQ(main.background_color, (Rgba{0x0A, 0x0A, 0x0F, 0xFF}));
    EXPECT_EQ(config.package.version, (SemanticVersion{0, 2, 1, "", ""}));
    EXPECT_EQ(config.package.description, "Orvane - AI CLI Tool Manager");
    EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/orvane-icon.ico", "icons/icon.png"}));
}

TEST(AppConfig, PolicyIsTheWholeText)
{
    // The length and both ends stand in for the full policy, so an edit that changes its length
    // has to change the number here too.
    auto policy = build_app_config().value().content_security_policy;
    EXPECT_EQ(policy.size(), 335u);
    EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "));
    EXPECT_TRUE(policy.ends_with("frame-src 'self' http://localhost:* http://127.0.0.1:* https://localhost:*"));
}

TEST(AppConfig, UpdaterDefaultsAreAnHttpsManifestAndAMinisignKey)
{
    // Values set in the shell that runs the tests would otherwise replace the defaults being
    // checked.
    unsetenv("ORVANE_UPDATER_ENDPOINT");
    unsetenv("ORVANE_UPDATER_PUBKEY");
    unsetenv("ORVANE_SITE_URL");
    auto config = build_app_config().value();
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    const auto& endpoint = config.updater.endpoints[0];
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/wp-content/downloads/latest.json")) << endpoint;
    // No template placeholder may be left in the address.
    EXPECT_EQ(endpoint.find("{{"), std::string::npos);
    EXPECT_TRUE(check_updater_endpoint(endpoint));
    EXPECT_FALSE(config.updater.endpoint_from_environment);

    // The setting is Base64 around a whole minisign key file: a comment line, then the key, which
    // is Base64 again. That is why it is decoded twice.
    ASSERT_EQ(config.updater.pubkey.size(), 152u);
    auto file = base64_decode(config.updater.pubkey);
    ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
    auto key_line = file.substr(file.find('\n') + 1);
    // The newline is not part of the key's Base64, so it is cut off before the second decoding.
    ASSERT_TRUE(key_line.ends_with('\n'));
    auto key = base64_decode(key_line.substr(0, key_line.size() - 1));
    EXPECT_EQ(key.size(), 42u);   // "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_TRUE(key.starts_with("Ed"));

    // Compared as text, so the order of the keys and the lack of spaces count as well as the
    // values.
    EXPECT_EQ(plugin_settings_json(config),
              R"({"updater":{"endpoints":[")" + endpoint + R"("],"pubkey":")" + config.updater.pubkey + R"("}})");
}

// Both values are taken as given: the plain http address stays, though check_updater_endpoint
// would refuse it, and the key need not be a real one.
TEST(AppConfig, EnvironmentOverridesTheUpdaterSettings)
{
    setenv("ORVANE_UPDATER_ENDPOINT", "http://127.0.0.1:4567/latest.json", 1);
    setenv("ORVANE_UPDATER_PUBKEY", "test-key", 1);
    auto config = build_app_config().value();
    // Cleared before the first check, so that the variables are gone whatever the checks find.
    unsetenv("ORVANE_UPDATER_ENDPOINT");
    unsetenv("ORVANE_UPDATER_PUBKEY");
    EXPECT_EQ(config.updater.endpoints, (std::vector<std::string>{"http://127.0.0.1:4567/latest.json"}));
    EXPECT_EQ(config.updater.pubkey, "test-key");
    EXPECT_TRUE(config.updater.endpoint_from_environment);
}

// An endpoint set to the empty string counts as not set, and slashes at the end of the site are
// dropped before the path is added. An endpoint with text in it wins over the site.
TEST(AppConfig, TheManifestFollowsTheSiteUnlessNamedOutright)
{
    struct Case { const char* site; const char* endpoint; const char* expected; };
    for (const Case& c : {Case{"http://127.0.0.1:4567", nullptr, "http://127.0.0.1:4567/wp-content/downloads/latest.json"},
                          Case{"http://127.0.0.1:4567//", "", "http://127.0.0.1:4567/wp-content/downloads/latest.json"},
                          Case{"http://127.0.0.1:4567", "http://127.0.0.1:9/own.json", "http://127.0.0.1:9/own.json"}}) {
        setenv("ORVANE_SITE_URL", c.site, 1);
        // Null leaves the variable unset, while "" sets it to nothing; the first two cases keep
        // these apart.
        if (c.endpoint)
            setenv("ORVANE_UPDATER_ENDPOINT", c.endpoint, 1);
        auto config = build_app_config().value();
        unsetenv("ORVANE_SITE_URL");
        unsetenv("ORVANE_UPDATER_ENDPOINT");
        EXPECT_EQ(config.updater.endpoints, (std::vector<std::string>{c.expected})) << c.site;
        // The flag is also true when only the site was set, since the address then still comes
        // from the environment.
        EXPECT_TRUE(config.updater.endpoint_from_environment) << c.site;
    }
}

struct EndpointCase { const char* name; std::string_view url; bool accepted; };
// GoogleTest finds this by the argument's type and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.name; }
class UpdaterEndpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(UpdaterEndpoint, OnlyHttpsIsAccepted)
{
    auto checked = check_updater_endpoint(GetParam().url);
    EXPECT_EQ(checked.has_value(), GetParam().accepted);
    if (!checked) {
        EXPECT_EQ(checked.error().text, "The configured updater endpoint must use a secure protocol like `https`.");
    }
}

// Plain http is refused even for the loopback address, and https alone is not enough without a
// host. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Addresses, UpdaterEndpoint, ::testing::Values(
    EndpointCase{"https", "https://www.orvane.app/wp-content/downloads/latest.json", true},
    EndpointCase{"https_with_port", "https://127.0.0.1:8443/latest.json", true},
    EndpointCase{"plain_http", "http://www.orvane.app/latest.json", false},
    EndpointCase{"plain_http_loopback", "http://127.0.0.1:8080/latest.json", false},
    EndpointCase{"file", "file:///etc/passwd", false},
    EndpointCase{"no_scheme", "www.orvane.app/latest.json", false},
    EndpointCase{"https_without_host", "https:///latest.json", false},
    EndpointCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty version means that the text must be refused.
struct VersionCase { const char* name; std::string_view text; std::optional<SemanticVersion> version; };
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }
class ParseSemanticVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParseSemanticVersion, AcceptsOnlySemanticVersions)
{
    auto parsed = parse_semantic_version(GetParam().text);
    // This has to stop the test on a mismatch, because the expected version is dereferenced below.
    ASSERT_EQ(parsed.has_value(), GetParam().version.has_value());
    if (parsed) {
        EXPECT_EQ(*parsed, *GetParam().version);
        // Writing the version out again must give the text it was parsed from, with its '-' and
        // '+' parts.
        EXPECT_EQ(parsed->text(), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseSemanticVersion, ::testing::Values(
    VersionCase{"release", "0.2.1", SemanticVersion{0, 2, 1, "", ""}},
    VersionCase{"pre_release_and_build", "1.10.0-rc.1+build.5", SemanticVersion{1, 10, 0, "rc.1", "build.5"}},
    VersionCase{"two_parts", "0.2", std::nullopt},
    VersionCase{"leading_zero", "0.02.1", std::nullopt},
    VersionCase{"letters", "0.2.x", std::nullopt},
    VersionCase{"empty_pre_release", "0.2.1-", std::nullopt},
    VersionCase{"four_parts", "0.2.1.0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildTimestamp, TenDigitsOfUnixSeconds)
{
    auto stamp = build_timestamp();
    EXPECT_EQ(stamp.size(), 10u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string_view::npos) << stamp;
    // Ten digits alone would let 1000000000 through; the bound, in September 2020, asks for a
    // plausible build time.
    EXPECT_GT(std::stoll(std::string(stamp)), 1'600'000'000);
}

TEST(AppContext, BuildsWithAllItsParts)
{
    auto context = build_app_context().value();
    EXPECT_EQ(context.config.identifier, "com.orvane.app");
    // The count changes with every entry added to or removed from the resolved permissions, and
    // must be changed along with them.
    EXPECT_EQ(context.authority.resolved().allowed.size(), 119u);
    auto page = context.assets.serve("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.content_security_policy);

    const auto& icon = context.default_window_icon;
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(icon.height, 16);
    // 16 x 16 pixels of four bytes each. The test stops here if the size is wrong, as the lookups
    // below index into the data.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    // A ring: the centre and the corners clear, the rim opaque.
    auto alpha = [&](int x, int y) { return icon.rgba[(y * 16 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(8, 8), 0);
    // Row 1, column 8 lies on the rim: its alpha is byte (1 * 16 + 8) * 4 + 3 = 99.
    EXPECT_EQ(alpha(8, 1), 255);
}

}  // namespace
}  // namespace orvane::context
