// The update check's rules: version order, reading the manifest, and the endpoint's transport.
#include "shell/facilities/updater_check.h"

#include "core/json.h"
#include "peers/http_peer.h"
#include "running_shell.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::shell {
namespace {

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
    ASSERT_TRUE(update && *update);
    EXPECT_EQ((*update)->version, "0.3.0");
    EXPECT_EQ((*update)->current_version, "0.2.1");
    EXPECT_EQ((*update)->notes, "修复");
    EXPECT_EQ((*update)->date, "2026-12-01T00:00:00Z");
    EXPECT_EQ((*update)->url, "https://example.com/orvane.tar.gz");
}

TEST(UpdateManifest, OffersNothingWhenNotNewer)
{
    auto same = read_update_manifest(R"({"version":"0.2.1","platforms":{}})", "0.2.1", "linux-x86_64");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
}

TEST(UpdateManifest, FailsOnANewerVersionWithoutThisPlatformAndOnBadText)
{
    EXPECT_FALSE(read_update_manifest(newer_manifest, "0.2.1", "linux-aarch64"));
    EXPECT_FALSE(read_update_manifest("<html>", "0.2.1", "linux-x86_64"));
    EXPECT_FALSE(read_update_manifest(R"({"version":"soon"})", "0.2.1", "linux-x86_64"));
    for (const char* member : {"notes", "pub_date"}) {
        auto manifest = json::parse(newer_manifest);
        manifest[member] = 7;
        const auto update = read_update_manifest(manifest.dump(), "0.2.1", "linux-x86_64");
        ASSERT_FALSE(update) << member;
        EXPECT_EQ(update.error().text, "更新清单格式错误");
    }
}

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
    const char* answer;
};
class UpdaterFacility : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpdaterFacility, AnswersWhatTheManifestOffers)
{
    orvane::testing::TempHome home;
    orvane::testing::HttpPeer server;
    server.on("GET", "/latest.json", [](const orvane::testing::PeerRequest&, orvane::testing::PeerResponse& response) {
        response.status = GetParam().status;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = GetParam().manifest;
    });
    setenv("ORVANE_UPDATER_ENDPOINT", server.url("/latest.json").c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ORVANE_UPDATER_ENDPOINT"); }
    } unset;
    orvane::testing::RunningShell running_shell;
    const auto answer = running_shell.call_and_wait("plugin:updater|check");
    EXPECT_EQ(answer.ok, GetParam().ok);
    EXPECT_EQ(answer.json, GetParam().answer);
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
