/*
 * Checks the lookups by tool id, the content and order of the tool table, and the choice of the
 * tools folder. The lookups and the folder choice are parameterised suites: each row becomes a
 * test of its own, which reads the row through GetParam(). The folder cases create real entries
 * under a TempHome before asking tools_folder(), because the answer depends on what exists on
 * disk.
 */
#include "tools/npm/tools_folder.h"
#include "tools/tool_table.h"

#include "support/temp_home.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane::tools;

struct LookupCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores; hence "claude_desktop" beside the id "claude-desktop".
    const char* name;
    std::string_view tool_id;
    // nullopt means no npm package, and an empty executable means no command. The two are
    // independent: grok-build has the command "grok" but no package.
    std::optional<std::string> package;
    std::string executable;
};

class ToolLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ToolLookup, AnswersPackageAndExecutableByExactId)
{
    EXPECT_EQ(npm_package_for_tool(GetParam().tool_id), GetParam().package);
    EXPECT_EQ(executable_for_tool(GetParam().tool_id), GetParam().executable);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ToolLookup,
    ::testing::Values(LookupCase{"codex", "codex", "@openai/codex", "codex"},
                    LookupCase{"case_differs", "Codex", std::nullopt, ""},
                    LookupCase{"blank_around", " codex", std::nullopt, ""},
                    LookupCase{"claude_desktop", "claude-desktop", std::nullopt, ""},
                    LookupCase{"grok_build", "grok-build", std::nullopt, "grok"},
                    LookupCase{"deepseek_scoped", "deepseek-cli", std::string(deepseek_cli_package), "deepseek"},
                    LookupCase{"qoder", "qoder-cli", "@qoder-ai/qodercli", "qodercli"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolTable, HoldsTheTenToolsInSeedOrderAndSevenEnvironmentItems)
{
    std::vector<std::string_view> ids;
    for (const auto& tool : managed_tools())
        ids.push_back(tool.id);
    // Comparing whole vectors catches a missing, extra or swapped tool alike.
    EXPECT_EQ(ids, (std::vector<std::string_view>{"claude-code", "claude-desktop", "codex", "gemini-cli", "opencode",
                                                  "deepseek-cli", "openclaw", "rederi-agent", "grok-build",
                                                  "qoder-cli"}));
    // ASSERT rather than EXPECT, since the next line indexes the list.
    ASSERT_EQ(environment_items().size(), 7u);
    EXPECT_EQ(environment_items()[2].commands.size(), 2u);  // python3, then python
}

// Which candidate folders exist under XDG_DATA_HOME, and which one wins.
struct FolderCase {
    const char* name;
    bool current_exists;
    bool earlier_exists;
    // Read only when current_exists is set.
    bool current_is_file;
    const char* expected;  // under XDG_DATA_HOME
};

class ToolsFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ToolsFolder, TakesTheFirstExistingCandidate)
{
    orvane::testing::TempHome home;
    const auto& param = GetParam();
    const fs::path current = home.data() / "Orvane" / "tools";
    const fs::path earlier = home.data() / "Tarnwell CN" / "tools";
    if (param.current_exists) {
        // Existence alone decides: an empty plain file at the current path still wins over a real
        // folder at the earlier one.
        if (param.current_is_file)
            orvane::testing::write_file(current, "");
        else
            fs::create_directories(current);
    }
    if (param.earlier_exists)
        fs::create_directories(earlier);
    // With neither candidate present the answer is still the current path, as the row
    // "none_exists" expects.
    EXPECT_EQ(tools_folder(), home.data() / param.expected);
    EXPECT_EQ(fs::exists(current), param.current_exists);  // nothing is created
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, ToolsFolder,
    ::testing::Values(FolderCase{"none_exists", false, false, false, "Orvane/tools"},
                    FolderCase{"only_earlier", false, true, false, "Tarnwell CN/tools"},
                    FolderCase{"both", true, true, false, "Orvane/tools"},
                    FolderCase{"file_counts", true, true, true, "Orvane/tools"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
