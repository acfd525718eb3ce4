/*
 * Checks how the newest version of a tool's package is found across a list of registries and how
 * it is compared with the installed one. HttpPeer objects play the registries: answer() sets their
 * reply for the Codex path, the lookup gets their addresses, and their hit counts show who was
 * asked. Registries are tried in order until one yields a version; when none does, the last
 * failure is reported. The other tests cover how the list of addresses is chosen and how
 * check_tool_upgrade reports a manifest planted in the tools folder against the registry's answer.
 */
#include "tools/npm/npm_registry.h"

#include "peers/http_peer.h"
#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/detection/upgrade_check.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/tools_folder.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane;
using orvane::testing::HttpPeer;
using orvane::testing::PeerRequest;
using orvane::testing::PeerResponse;

struct Answer {
    int status;
    std::string body;
};

// How the mirror and the public registry answer GET /@openai/codex/latest, and what comes out.
struct RegistryCase {
    const char* name;
    Answer mirror;
    Answer official;
    std::string expected;   // the version, or the start of the error text
    bool ok;
    // 0 when the mirror gave a version, 1 when the lookup had to go on to the public registry.
    std::size_t official_hits;
};

class NpmLatestVersion : public ::testing::TestWithParam<RegistryCase> {};

void answer(HttpPeer& peer, const Answer& with)
{
    // The answer is captured by copy because the handler runs on a later request, when the
    // caller's object may be gone: the upgrade test passes a temporary.
    peer.on("GET", "/@openai/codex/latest", [with](const PeerRequest&, PeerResponse& response) {
        response.status = with.status;
        // The type is JSON even for a body such as "<html>", so that case fails in parsing and not
        // over its content type.
        response.headers = {{"Content-Type", "application/json"}};
        response.body = with.body;
    });
}

TEST_P(NpmLatestVersion, AsksTheMirrorThenThePublicRegistry)
{
    HttpPeer mirror, official;
    answer(mirror, GetParam().mirror);
    answer(official, GetParam().official);
    const auto version = tools::npm_latest_version("codex", tools::NpmRegistries{{mirror.url(), official.url()}});
    ASSERT_EQ(version.has_value(), GetParam().ok) << (version ? *version : version.error().text);
    if (version)
        EXPECT_EQ(*version, GetParam().expected);
    else
        EXPECT_TRUE(version.error().text.starts_with(GetParam().expected)) << version.error().text;
    // Exactly one request to the mirror, whatever it answers: a failure moves the lookup on and is
    // not retried.
    EXPECT_EQ(mirror.hits("/@openai/codex/latest"), 1u);
    EXPECT_EQ(official.hits("/@openai/codex/latest"), GetParam().official_hits);
}

// A 200 without a usable version counts as a failure like a 404. In last_error_wins the mirror's
// 404 is dropped and the parse error of "<html>" comes out. In version_not_text the number 5 sends
// the lookup on, and the key "versions" does not stand in for "version".
INSTANTIATE_TEST_SUITE_P(
    Answers, NpmLatestVersion,
    ::testing::Values(
        RegistryCase{"mirror_answers", {200, R"({"version":"2.0.0"})"}, {200, R"({"version":"1.0.0"})"}, "2.0.0", true, 0},
        RegistryCase{"mirror_404", {404, "{}"}, {200, R"({"name":"x","version":"1.0.5"})"}, "1.0.5", true, 1},
        RegistryCase{"both_404", {404, "{}"}, {404, "{}"}, "npm registry 返回 404 Not Found", false, 1},
        RegistryCase{"last_error_wins", {404, "{}"}, {200, "<html>"}, "解析响应失败: ", false, 1},
        RegistryCase{"unknown_status", {200, "[]"}, {599, "{}"}, "npm registry 返回 599 <unknown status code>", false, 1},
        RegistryCase{"version_not_text", {200, R"({"version":5})"}, {200, R"({"versions":"1"})"},
                     "响应中无 version 字段", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// This plain test can share the suite name because the parameterized one is registered with its
// prefix, as Answers/NpmLatestVersion.
TEST(NpmLatestVersion, UnreachableRegistriesGiveTheLastTransportFailure)
{
    // The address is kept beyond the peer's life, so the lookup meets a port nobody listens on and
    // gets a transport failure instead of an HTTP status.
    std::string closed;
    {
        HttpPeer gone;  // its port is closed once it is destroyed
        closed = gone.url();
    }
    const auto version = tools::npm_latest_version("codex", tools::NpmRegistries{{closed, closed}});
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().text.starts_with("请求 npm registry 失败: ")) << version.error().text;

    // An unknown id has its own error, even beside an unreachable registry. An empty list leaves
    // no last failure to pass on, so it has a fixed text.
    EXPECT_EQ(tools::npm_latest_version("grok-build", tools::NpmRegistries{{closed}}).error().text, "unknown tool");
    EXPECT_EQ(tools::npm_latest_package_version("x", tools::NpmRegistries{}).error().text,
              "所有 npm registry 均不可用");
}

// Environment variable, stored setting, default: the first usable one, without trailing "/".
struct AddressCase {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> setting;
    std::string expected;
};

class RegistryAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RegistryAddress, PrefersEnvironmentThenSettingThenDefault)
{
    // Both variables are pinned for the test, so a value in the environment of whoever runs it
    // cannot change the result.
    orvane::testing::ScopedVariable mirror(tools::npm_mirror_variable, GetParam().variable);
    orvane::testing::ScopedVariable official(tools::npm_registry_variable, std::nullopt);
    const auto registries = tools::npm_registries(GetParam().setting, std::nullopt);
    // Comparing the whole list also checks its order: the mirror first, then the public registry,
    // which stays at its default here as it gets neither a variable nor a setting.
    EXPECT_EQ(registries.base_urls,
              (std::vector<std::string>{GetParam().expected, tools::default_npm_registry}));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RegistryAddress,
    ::testing::Values(
        AddressCase{"default", std::nullopt, std::nullopt, tools::default_npm_mirror},
        AddressCase{"setting", std::nullopt, "https://npm.example.test/", "https://npm.example.test"},
        AddressCase{"environment_first", "http://127.0.0.1:9/", "https://npm.example.test", "http://127.0.0.1:9"},
        AddressCase{"not_http_skipped", "file:///etc", "ftp://x", tools::default_npm_mirror}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed version from the tools folder against the newest from the registry.
struct UpgradeCase {
    const char* name;
    const char* tool_id;
    std::optional<std::string> installed;  // Codex's package.json version in the tools folder
    std::string newest;                    // what the registry answers
    // Written with its namespace because the fixture below has the same plain name.
    tools::UpgradeCheck expected;
};

class UpgradeCheck : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeCheck, ComparesInstalledWithNewest)
{
    orvane::testing::TempHome home;
    // Without an installed version no manifest is written, and the missing file is what stands for
    // a tool that is not installed.
    if (GetParam().installed)
        orvane::testing::write_file(tools::npm_package_manifest(tools::tools_folder(), "@openai/codex"),
                                    R"({"version":")" + *GetParam().installed + R"("})");
    HttpPeer registry;
    answer(registry, {200, R"({"version":")" + GetParam().newest + R"("})"});
    const auto check = tools::check_tool_upgrade(GetParam().tool_id, tools::NpmRegistries{{registry.url()}});
    EXPECT_EQ(check.installed, GetParam().expected.installed);
    EXPECT_EQ(check.newest, GetParam().expected.newest);
    EXPECT_EQ(check.upgrade, GetParam().expected.upgrade);
}

// Parts are compared as numbers: 1.10.0 is newer than 1.9.9, though as text it would sort first.
// An installed 1.2.3-beta.1 is not offered 1.2.3, unlike in semantic versioning, where the release
// ranks higher. A tool that is not installed still shows the newest version but no upgrade.
INSTANTIATE_TEST_SUITE_P(
    Tools, UpgradeCheck,
    ::testing::Values(UpgradeCase{"newer_exists", "codex", "1.9.9", "1.10.0", {"1.9.9", "1.10.0", true}},
                      UpgradeCase{"prerelease_is_ahead", "codex", "1.2.3-beta.1", "1.2.3", {"1.2.3-beta.1", "1.2.3", false}},
                      UpgradeCase{"not_installed", "codex", std::nullopt, "1.0.0", {"", "1.0.0", false}},
                      UpgradeCase{"claude_desktop", "claude-desktop", std::nullopt, "1.0.0", {"", "", false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
