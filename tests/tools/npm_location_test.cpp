/*
 * Checks how npm's bin folder and its global package root are found, mostly against fake Node.js
 * trees built under a temporary home. The lookup functions get their candidates or bin folder as
 * arguments and PATH from the test, so those cases do not depend on the machine. What the bin
 * folder lookup returns, a path or nothing, is also what the global root lookup takes. The last
 * test goes through the find functions instead and needs a real Node.js with npm.
 */
#include "tools/npm/npm_location.h"

#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/npm/npm_paths.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using orvane::testing::write_script;

class NpmLocation : public ::testing::Test {
protected:
    orvane::testing::TempHome m_home;
    fs::path prefix() const { return m_home.root() / "node"; }
};

TEST_F(NpmLocation, FixedCandidateWinsWithoutLookingAtPath)
{
    const std::vector<fs::path> candidates = {m_home.root() / "missing/npm/bin", m_home.root() / "first/npm/bin",
                                              m_home.root() / "second/npm/bin"};
    // The first candidate is never created, so the answer must skip it and stop at the second,
    // although the third exists too.
    fs::create_directories(candidates[1]);
    fs::create_directories(candidates[2]);
    orvane::testing::ScopedVariable path("PATH", std::nullopt);
    EXPECT_EQ(tools::lookup_npm_bin_dir(candidates), candidates[1]);
}

TEST_F(NpmLocation, FindsNpmBesideTheFirstNodeOnPath)
{
    write_script(prefix() / "bin/node", "exit 0");
    const fs::path npm_bin = tools::npm_package_dir(prefix(), "npm") / "bin";
    fs::create_directories(npm_bin);
    const fs::path other = m_home.root() / "other";
    write_script(other / "bin/node", "exit 0");
    fs::create_directories(tools::npm_package_dir(other, "npm") / "bin");
    // Both nodes have an npm at first, so order alone decides. The second keeps its npm
    // throughout, which makes the empty answer below prove that the search does not move on to it.
    orvane::testing::ScopedVariable path("PATH", (prefix() / "bin").string() + ":" + (other / "bin").string());
    EXPECT_EQ(tools::lookup_npm_bin_dir({}), npm_bin);

    // Only the first node counts: without npm beside it there is no answer.
    fs::remove_all(npm_bin);
    EXPECT_EQ(tools::lookup_npm_bin_dir({}), std::nullopt);
}

TEST_F(NpmLocation, FollowsALinkToTheRealInstallation)
{
    write_script(prefix() / "bin/node", "exit 0");
    fs::create_directories(tools::npm_package_dir(prefix(), "npm") / "bin");
    const fs::path links = m_home.root() / "links/bin";
    fs::create_directories(links);
    // No npm lies beside the link's own folder, so only resolving the link to its target can give
    // the answer.
    fs::create_symlink(prefix() / "bin/node", links / "node");
    orvane::testing::ScopedVariable path("PATH", links.string());
    EXPECT_EQ(tools::lookup_npm_bin_dir({}), tools::npm_package_dir(prefix(), "npm") / "bin");
}

// `node` here is a script that answers like npm's "root -g".
struct RootCase {
    const char* name;
    const char* node_script;
    // Empty when the run gives no usable root: a failing exit discards even a printed path, and a
    // blank first line is not replaced by the second.
    std::optional<fs::path> expected;
};

class NpmGlobalRoot : public NpmLocation, public ::testing::WithParamInterface<RootCase> {};

TEST_P(NpmGlobalRoot, TakesTheFirstLineOfNpmRoot)
{
    const fs::path npm_bin = m_home.root() / "npm/bin";
    // Empty is enough, since the fake node never reads it; the file only has to exist.
    orvane::testing::write_file(npm_bin / "npm-cli.js", "");
    write_script(prefix() / "bin/node", GetParam().node_script);
    // The fake node's folder comes first, so a real node in /usr/bin cannot answer in its place.
    orvane::testing::ScopedVariable path("PATH", (prefix() / "bin").string() + ":/usr/bin:/bin");
    EXPECT_EQ(tools::lookup_npm_global_root(npm_bin), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NpmGlobalRoot,
    ::testing::Values(
        RootCase{"first_line_trimmed",
                 R"(test "$2 $3" = "root -g" && printf '  /opt/npm/lib/node_modules \r\n/second\n')",
                 fs::path("/opt/npm/lib/node_modules")},
        RootCase{"non_zero_exit", "echo /opt/x; exit 3", std::nullopt},
        RootCase{"prints_nothing", "exit 0", std::nullopt},
        RootCase{"blank_first_line", "printf '   \\n/opt/x\\n'", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NpmLocation, GlobalRootNeedsTheScript)
{
    EXPECT_EQ(tools::lookup_npm_global_root(std::nullopt), std::nullopt);
    EXPECT_EQ(tools::lookup_npm_global_root(m_home.root() / "no-npm/bin"), std::nullopt);
}

// The real Node.js of this machine, through the kept answers.
TEST(NpmLocationOnThisMachine, FindsNpmAndItsGlobalRoot)
{
    orvane::testing::TempHome home;  // npm reads no user configuration; PATH stays the machine's
    const auto bin = tools::find_npm_bin_dir();
    ASSERT_TRUE(bin);
    EXPECT_TRUE(fs::exists(*bin / "npm-cli.js")) << *bin;
    const auto root = tools::find_npm_global_root();
    ASSERT_TRUE(root);
    // npm is itself a package in its global root.
    EXPECT_TRUE(fs::exists(*root / "npm")) << *root;
    EXPECT_EQ(tools::find_npm_bin_dir(), bin);  // the same kept answer
}

}  // namespace
