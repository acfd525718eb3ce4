// The update check's rules: version order, reading the manifest, and the endpoint's transport.
#include "shell/facilities/updater_check.h"

#include "core/json.h"
#include "peers/http_peer.h"
#include "core/text/base64.h"
#include "platform/paths.h"
#include "running_shell.h"
#include "support/file_text.h"
#include "support/minisign_keys.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// `order` is the sign of `a` against `b`: 1 when `a` is newer, 0 when they rank equal, -1 when it
// is older. It holds no value when one of the texts is not a version, so a malformed text never
// passes for "equal".
struct OrderCase {
    const char* a;
    const char* b;
    std::optional<int> order;
};
class VersionOrder : public ::testing::TestWithParam<OrderCase> {};
TEST_P(VersionOrder, FollowsSemanticVersioning)
{
    EXPECT_EQ(compare_versions(GetParam().a, GetParam().b), GetParam().order) << GetParam().a << " vs " << GetParam().b;
}
// Numbers compare as numbers, so 0.10.0 is above 0.9.9 and rc.2 is below rc.10, where comparing
// text would reverse both. A pre-release ranks below its release, a word such as alpha ranks above
// a numeric identifier, and build metadata does not count. A leading v is accepted, but "1.0"
// lacks its third number and has no order at all.
INSTANTIATE_TEST_SUITE_P(Pairs, VersionOrder,
                         ::testing::Values(OrderCase{"0.2.2", "0.2.1", 1}, OrderCase{"0.2.1", "0.2.1", 0},
                                           OrderCase{"0.10.0", "0.9.9", 1}, OrderCase{"v1.0.0", "0.99.99", 1},
                                           OrderCase{"1.0.0-rc.1", "1.0.0", -1},
                                           OrderCase{"1.0.0-rc.2", "1.0.0-rc.10", -1},
                                           OrderCase{"1.0.0-alpha", "1.0.0-1", 1},
                                           OrderCase{"1.0.0+build.7", "1.0.0", 0},
                                           OrderCase{"1.0", "1.0.0", std::nullopt},
                                           OrderCase{"latest", "0.2.1", std::nullopt}));

constexpr const char* newer_manifest = R"({"version":"0.3.0","notes":"修复","pub_date":"2026-12-01T00:00:00Z",
  "platforms":{"linux-x86_64":{"url":"https://example.com/orvane.tar.gz","signature":"c2ln"}}})";

TEST(UpdateManifest, OffersANewerVersionForThisPlatform)
{
    auto update = read_update_manifest(newer_manifest, "0.2.1", "linux-x86_64");
    // The result has two layers: the outer one says the manifest could be read, the inner one
    // whether it offers anything. Both must hold before the fields below are reached through
    // `(*update)->`.
    ASSERT_TRUE(update && *update);
    EXPECT_EQ((*update)->version, "0.3.0");
    EXPECT_EQ((*update)->current_version, "0.2.1");
    EXPECT_EQ((*update)->notes, "修复");
    EXPECT_EQ((*update)->date, "2026-12-01T00:00:00Z");
    EXPECT_EQ((*update)->url, "https://example.com/orvane.tar.gz");
}

TEST(UpdateManifest, OffersNothingWhenNotNewer)
{
    // The platform list is empty, yet this is a success without an offer: an equal version needs
    // no package, so the missing platform must not turn into an error.
    auto same = read_update_manifest(R"({"version":"0.2.1","platforms":{}})", "0.2.1", "linux-x86_64");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
}

TEST(UpdateManifest, FailsOnANewerVersionWithoutThisPlatformAndOnBadText)
{
    // Here the version is newer, so an entry for the platform is required and its absence is a
    // failure, unlike the equal version above.
    EXPECT_FALSE(read_update_manifest(newer_manifest, "0.2.1", "linux-aarch64"));
    EXPECT_FALSE(read_update_manifest("<html>", "0.2.1", "linux-x86_64"));
    EXPECT_FALSE(read_update_manifest(R"({"version":"soon"})", "0.2.1", "linux-x86_64"));
    // The manifest is parsed afresh on each pass, so just one member has the wrong type at a time
    // and the failure can be put down to it.
    for (const char* member : {"notes", "pub_date"}) {
        auto manifest = json::parse(newer_manifest);
        manifest[member] = 7;
        const auto update = read_update_manifest(manifest.dump(), "0.2.1", "linux-x86_64");
        ASSERT_FALSE(update) << member;
        EXPECT_EQ(update.error().text, "更新清单格式错误");
    }
}

// `from_override` is passed on as the check's second argument, and `allowed` is the verdict
// expected for that pair. `name` only labels the test.
struct EndpointCase {
    const char* name;
    const char* endpoint;
    bool from_override;
    bool allowed;
};
class UpdaterEndpoint : public ::testing::TestWithParam<EndpointCase> {};
TEST_P(UpdaterEndpoint, RequiresHttpsExceptForTheLoopbackOverride)
{
    const auto checked = check_updater_endpoint(GetParam().endpoint, GetParam().from_override);
    EXPECT_EQ(checked.has_value(), GetParam().allowed);
    if (!checked) {
        EXPECT_EQ(checked.error().text, "The configured updater endpoint must use a secure protocol like `https`.");
    }
}
INSTANTIATE_TEST_SUITE_P(
    Endpoints, UpdaterEndpoint,
    ::testing::Values(EndpointCase{"https", "https://www.orvane.app/latest.json", false, true},
                      EndpointCase{"plain_http", "http://www.orvane.app/latest.json", false, false},
                      EndpointCase{"plain_http_override_elsewhere", "http://www.orvane.app/latest.json", true, false},
                      EndpointCase{"loopback_without_override", "http://127.0.0.1:8080/latest.json", false, false},
                      EndpointCase{"loopback_override", "http://127.0.0.1:8080/latest.json", true, true},
                      EndpointCase{"loopback_lookalike", "http://127.0.0.1.attacker.example/x", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The facility end to end: the page's check against a loopback update server named by the
// environment override.
struct CheckCase {
    const char* name;
    int status;
    const char* manifest;
    bool ok;
    // Compared as exact JSON text, so member order counts, and an error message keeps its
    // surrounding quotes.
    const char* answer;
};
class UpdaterFacility : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpdaterFacility, AnswersWhatTheManifestOffers)
{
    // Locals are destroyed in reverse order, so the shell ends first, then the variable is unset,
    // then the server stops, and the home folder goes last. Keep this order of declarations, or
    // the shell may outlive something it uses.
    orvane::testing::TempHome home;
    orvane::testing::HttpPeer server;
    server.on("GET", "/latest.json", [](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) {
        response.status = GetParam().status;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = GetParam().manifest;
    });
    // Set before the shell is built, so the address is in place whenever the shell reads it.
    setenv("ORVANE_UPDATER_ENDPOINT", server.url("/latest.json").c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ORVANE_UPDATER_ENDPOINT"); }
    } unset;
    orvane::testing::RunningShell running_shell;
    const auto answer = running_shell.call_and_wait("plugin:updater|check");
    EXPECT_EQ(answer.ok, GetParam().ok);
    EXPECT_EQ(answer.json, GetParam().answer);
    // Exactly one request, also in the HTTP 500 case: a failed check is reported and not retried.
    EXPECT_EQ(server.hits("/latest.json"), 1u);
}

TEST(UpdaterFacility, AsksTheSiteNamedByTheEnvironment)
{
    orvane::testing::TempHome home;
    orvane::testing::HttpPeer site;
    site.on("GET", "/wp-content/downloads/latest.json", [](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) {
        response.headers = {{"Content-Type", "application/json"}};
        response.body = newer_manifest;
    });
    // With the endpoint override removed, the address can only come from the site variable, to
    // which the check adds the download path served above.
    unsetenv("ORVANE_UPDATER_ENDPOINT");
    setenv("ORVANE_SITE_URL", site.url().c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ORVANE_SITE_URL"); }
    } unset;
    orvane::testing::RunningShell running_shell;
    const auto answer = running_shell.call_and_wait("plugin:updater|check");
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(site.hits("/wp-content/downloads/latest.json"), 1u);
}

// The download takes only a package whose signed trusted comment names the offered version: an
// older package, validly signed once, served for 9.9.9 is refused.
TEST(UpdaterDownload, TakesOnlyAPackageSignedForTheOfferedVersion)
{
    orvane::testing::TempHome home;
    const orvane::testing::MinisignKeys keys(home.root());
    const auto package = home.root() / "Orvane_9.9.9_amd64.deb";
    const std::string bytes = "!<arch>\n" + std::string(5000, 'p');
    // The temporary stream closes at the end of this statement, so the whole package is on disk
    // before it is signed.
    std::ofstream(package, std::ios::binary) << bytes;
    // Both signatures come from the same .minisig path, so each is read into a string before the
    // next signing.
    const auto signature = [&](const std::string& comment) {
        keys.sign(package, orvane::testing::MinisignKeys::Format::Prehashed, comment);
        return encode_base64(orvane::testing::read_file(fs::path(package).concat(".minisig")));
    };
    // Both made before the shell runs: once a shell has ended, this process starts no programs.
    const std::string old_signature = signature("Orvane 0.1.0");
    const std::string own_signature = signature("");  // minisign's own comment names the file, and so the version
    // The manifest handler captures this by reference, so assigning to it changes the next answer
    // without restarting the server.
    std::string served_signature = old_signature;

    orvane::testing::HttpPeer server;
    server.on("GET", "/latest.json", [&](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) {
        response.headers = {{"Content-Type", "application/json"}};
        // The entry is keyed by the platform the test runs on, since a manifest without it would
        // fail before any download.
        response.body = dump_json(json{{"version", "9.9.9"},
                                       {"platforms",
                                        {{platform::platform_id(),
                                          {{"url", server.url("/Orvane_9.9.9_amd64.deb")}, {"signature", served_signature}}}}}});
    });
    // Both attempts receive the same bytes, which leaves the signature as the only difference
    // between them.
    server.on("GET", "/Orvane_9.9.9_amd64.deb",
              [&](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) { response.body = bytes; });
    setenv("ORVANE_UPDATER_ENDPOINT", server.url("/latest.json").c_str(), 1);
    setenv("ORVANE_UPDATER_PUBKEY", encode_base64(keys.public_key_text()).c_str(), 1);
    struct Unset {
        ~Unset()
        {
            unsetenv("ORVANE_UPDATER_ENDPOINT");
            unsetenv("ORVANE_UPDATER_PUBKEY");
        }
    } unset;
    orvane::testing::RunningShell running_shell;
    auto answer = running_shell.call_and_wait("plugin:updater|download_and_install");
    EXPECT_FALSE(answer.ok);
    // The signature does match the bytes and the key; only its comment, naming 0.1.0, causes the
    // refusal.
    EXPECT_EQ(answer.json, R"("更新包签名校验失败，已放弃: 签名说明不是版本 9.9.9 的安装包")");

    // The same shell tries again, which also shows that a refused package does not block a later
    // valid one.
    served_signature = own_signature;
    answer = running_shell.call_and_wait("plugin:updater|download_and_install");
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_NE(answer.json.find("下载完成。请手动安装: "), std::string::npos) << answer.json;
}

// The expected answers assume that the shell under test reports version 0.2.1: 0.3.0 is then an
// offer, and 0.2.1 gives null. The body "oops" is not JSON, yet the error names the status, so the
// status has to be judged before the body.
INSTANTIATE_TEST_SUITE_P(
    Servers, UpdaterFacility,
    ::testing::Values(
        CheckCase{"newer", 200, newer_manifest, true,
                  R"({"body":"修复","currentVersion":"0.2.1","date":"2026-12-01T00:00:00Z","version":"0.3.0"})"},
        CheckCase{"the_same", 200, R"({"version":"0.2.1","platforms":{}})", true, "null"},
        CheckCase{"server_error", 500, "oops", false, R"("检查更新失败: HTTP 500")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell
