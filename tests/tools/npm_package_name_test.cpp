/*
 * Checks which texts parse_npm_package_spec takes as a registry package name with an optional
 * version, how flat_npm_package_name makes a folder name of one, and that npm can install from the
 * local test registry. The parser is tested from a table: each SpecCase goes through one test
 * body, which expects either the two parts or an error that quotes the text. The last test runs
 * the real npm client, so it needs npm on the machine.
 */
#include "tools/npm/npm_package_name.h"

#include "core/process/child_process.h"
#include "support/local_registry.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;

struct SpecCase {
    const char* name;
    std::string text;
    // A name given without a version has "" as its version: "left-pad" becomes {"left-pad", ""}.
    std::optional<NpmPackageSpec> spec;  // none: refused
};

class ParseNpmPackageSpec : public ::testing::TestWithParam<SpecCase> {};

TEST_P(ParseNpmPackageSpec, AcceptsRegistryNamesOnly)
{
    const auto& param = GetParam();
    const auto parsed = parse_npm_package_spec(param.text);
    if (!param.spec) {
        // The name is streamed only when the assertion fails, which is when parsed does hold a
        // value. The branch returns early because a refused text has no parts to compare.
        ASSERT_FALSE(parsed) << parsed->name;
        EXPECT_TRUE(parsed.error().text.starts_with("npm 包名无效: " + param.text)) << parsed.error().text;
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->name, param.spec->name);
    EXPECT_EQ(parsed->version, param.spec->version);
}

// 214 characters is npm's limit for a name. The table tries the limit itself, one letter more, and
// a scoped name: "@s/" plus the remaining 212 letters makes 215, so the scope and its slash count
// too.
const std::string longest(214, 'a');

// A leading "@" opens a scope and a later one starts the version, so "typescript@>=5 <6" gives
// "typescript" and ">=5 <6": a space is fine in a range but not in a name. The version is checked
// as well, which is why "left-pad@-g" is refused although "left-pad" passes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNpmPackageSpec,
    ::testing::Values(
        SpecCase{"plain", "left-pad", NpmPackageSpec{"left-pad", ""}},
        SpecCase{"scoped", "@openai/codex", NpmPackageSpec{"@openai/codex", ""}},
        SpecCase{"scoped_with_version", "@anthropic-ai/claude-code@1.0.3",
                 NpmPackageSpec{"@anthropic-ai/claude-code", "1.0.3"}},
        SpecCase{"tag", "opencode-ai@latest", NpmPackageSpec{"opencode-ai", "latest"}},
        SpecCase{"range", "typescript@>=5 <6", NpmPackageSpec{"typescript", ">=5 <6"}},
        SpecCase{"legacy_upper_case", "JSONStream", NpmPackageSpec{"JSONStream", ""}},
        SpecCase{"longest", longest, NpmPackageSpec{longest, ""}},
        SpecCase{"too_long", longest + "a", std::nullopt},
        SpecCase{"scope_counts_in_length", "@s/" + longest.substr(2), std::nullopt},
        SpecCase{"empty", "", std::nullopt},
        SpecCase{"option", "--global", std::nullopt},
        SpecCase{"leading_dot", ".hidden", std::nullopt},
        SpecCase{"leading_underscore", "_private", std::nullopt},
        SpecCase{"relative_path", "./pkg", std::nullopt},
        SpecCase{"absolute_path", "/tmp/pkg", std::nullopt},
        SpecCase{"git_address", "git+https://example.org/x.git", std::nullopt},
        SpecCase{"github_shorthand", "user/repo", std::nullopt},
        SpecCase{"shell_separator", "left-pad; rm -rf ~", std::nullopt},
        SpecCase{"command_substitution", "$(id)", std::nullopt},
        SpecCase{"scope_without_name", "@scope/", std::nullopt},
        SpecCase{"scope_without_slash", "@scope", std::nullopt},
        SpecCase{"nested_path", "@scope/name/extra", std::nullopt},
        SpecCase{"empty_version", "left-pad@", std::nullopt},
        SpecCase{"version_as_path", "left-pad@file:../x", std::nullopt},
        SpecCase{"version_as_option", "left-pad@-g", std::nullopt},
        SpecCase{"space_in_name", "left pad", std::nullopt},
        SpecCase{"non_ascii", "包", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlatNpmPackageName, GivesOnePathComponent)
{
    // The "@" is dropped and the slash becomes two underscores, so a scope adds no folder level.
    EXPECT_EQ(flat_npm_package_name("@openai/codex"), "openai__codex");
    EXPECT_EQ(flat_npm_package_name("rederi-agent"), "rederi-agent");
}

// The registry the install tests use: what is published there installs with the npm client.
TEST(LocalRegistry, InstallsWhatWasPublished)
{
    testing::TempHome home;
    testing::LocalRegistry registry;
    registry.publish(testing::write_fixture_package(home.root() / "pkg", "@orvane-test/fixture", "1.0.0"));

    SpawnOptions options;
    // The prefix keeps this global install inside the temporary folder, and --userconfig has npm
    // read the registry's npmrc in place of the user's own. After "--" nothing is read as an
    // option.
    options.argv = {"npm", "install", "-g", "--prefix", (home.root() / "prefix").string(),
                    "--userconfig", registry.npmrc().string(), "--", "@orvane-test/fixture"};
    RunOptions install_limits;
    install_limits.timeout = 120s;
    const auto install = run_captured(std::move(options), install_limits);
    ASSERT_TRUE(install);
    ASSERT_TRUE(install->status.success()) << install->stderr_text;

    SpawnOptions run;
    // npm links a global package's commands into bin below the prefix on Unix. Running the command
    // shows that the package was unpacked and linked, which npm's exit status alone would not.
    run.argv = {(home.root() / "prefix/bin/fixture").string(), "--version"};
    RunOptions version_limits;
    version_limits.timeout = 30s;
    const auto version = run_captured(std::move(run), version_limits);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->stdout_text, "1.0.0\n");
}

}  // namespace
}  // namespace orvane::tools
