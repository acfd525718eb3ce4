/*
 * Checks how a tool name finds its plugin, how the text of a result is sorted into an outcome, and
 * what the list of tool definitions contains. Names and results are run as tables of cases, with
 * the expected value beside each input. The registry from builtin_plugin_registry is shared: name
 * lookup reads it, and the definition list is compared with its tool table, so a tool added to one
 * and not the other fails here.
 */
#include "harness/tool_dispatch.h"

#include "db/store/database.h"
#include "harness/tool_definitions.h"
#include "harness/tool_registry.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>

namespace orvane::harness {
namespace {

using nlohmann::json;

// Which plugin owns a name, and what a dispatch of it answers while the plugins' tools are not built.
struct OwnerCase {
    const char* name;
    std::string tool;
    std::optional<std::string> owner;
};
// Lets gtest show the case's name when a case fails.
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class ToolOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ToolOwner, IsFoundByExactNameThenByPrefix)
{
    // Turned into an optional string so that a missing owner compares equal to nullopt.
    const auto owner = plugin_for_tool(builtin_plugin_registry(), GetParam().tool);
    EXPECT_EQ(owner ? std::optional<std::string>(*owner) : std::nullopt, GetParam().owner);
}

// Exact names are case-sensitive, so "Read_File" has no owner. The prefixes need both underscores:
// "mcp__" is enough even with nothing after it, while "mcp_x" and "ext_" match nothing. A "skill_"
// name belongs to no plugin.
INSTANTIATE_TEST_SUITE_P(
    Names, ToolOwner,
    ::testing::Values(OwnerCase{"read_file", "read_file", "core_fs"}, OwnerCase{"edit_file", "edit_file", "core_fs"},
                      OwnerCase{"run_command", "run_command", "core_shell"},
                      OwnerCase{"web_fetch", "web_fetch", "core_net"},
                      OwnerCase{"memory_write", "memory_write", "core_memory"},
                      OwnerCase{"other_case", "Read_File", std::nullopt},
                      OwnerCase{"mcp_tool", "mcp__files__read", "mcp_bridge"},
                      OwnerCase{"mcp_prefix_alone", "mcp__", "mcp_bridge"},
                      OwnerCase{"ext_tool", "ext__weather__today", "external"},
                      OwnerCase{"single_underscore", "mcp_x", std::nullopt},
                      OwnerCase{"short_ext", "ext_", std::nullopt}, OwnerCase{"empty", "", std::nullopt},
                      OwnerCase{"skill", "skill_pdf_tools", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolDispatch, AnswersUnknownToolsWithTheirName)
{
    testing::TempHome home;
    auto database = db::open_app_database().value();
    // The name is echoed exactly as given, so an empty one leaves nothing after the colon and
    // space.
    EXPECT_EQ(dispatch_plugin_tool("Read_File", nullptr, database, json::object()), "未知工具: Read_File");
    EXPECT_EQ(dispatch_plugin_tool("", nullptr, database, json::object()), "未知工具: ");
}

TEST(ToolRegistry, ConcurrentFirstUsersShareOneRegistry)
{
    auto first = std::async(std::launch::async, [] { return &builtin_plugin_registry(); });
    auto second = std::async(std::launch::async, [] { return &builtin_plugin_registry(); });
    // The threads return addresses, so equality means one shared object and not two equal copies.
    EXPECT_EQ(first.get(), second.get());
    // The owner cases above name the same number of different plugins: four core ones, mcp_bridge
    // and external.
    EXPECT_EQ(builtin_plugin_registry().plugins().size(), 6u);
}

// The flag decides whether a block by the security policy counts as an error; the last two policy
// cases differ in nothing else.
struct OutcomeCase {
    const char* name;
    std::string result;
    bool count_policy_blocks;
    ToolOutcome outcome;
};
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }
class ResultOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ResultOutcome, FollowsTheWordsOfTheResult)
{
    EXPECT_EQ(classify_tool_result(GetParam().result, GetParam().count_policy_blocks), GetParam().outcome);
}

// A refusal by the user wins even when the same text also contains 失败. Otherwise 失败 or 错误 makes an
// error wherever it stands, even inside the contents of a file that was read. An unknown tool's
// answer holds none of these words and so counts as Ok.
INSTANTIATE_TEST_SUITE_P(
    Results, ResultOutcome,
    ::testing::Values(OutcomeCase{"refused_by_user", "用户拒绝了写入 a.txt（含失败字样）", true, ToolOutcome::Denied},
                      OutcomeCase{"failure_anywhere", "文件内容：构建失败的记录", true, ToolOutcome::Error},
                      OutcomeCase{"error_word", "读取错误", false, ToolOutcome::Error},
                      OutcomeCase{"policy_for_chat", "命令被安全策略拦截", true, ToolOutcome::Error},
                      OutcomeCase{"policy_for_subagent", "命令被安全策略拦截", false, ToolOutcome::Ok},
                      OutcomeCase{"unknown_tool", "未知工具: foo", true, ToolOutcome::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// The eleven definitions: names and order match the tool table, schemas carry only type,
// properties and required, every parameter only a type and a description.
TEST(AgentToolList, DescribesExactlyTheElevenFixedTools)
{
    const auto list = build_agent_tool_list();
    const std::vector<std::string> expected = {"read_file",  "write_file", "edit_file",  "list_dir",
                                               "grep_files", "run_command", "find_files", "web_search",
                                               "web_fetch",  "memory_search", "memory_write"};
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(list.size(), expected.size());
    std::set<std::string> table_names;
    // Gathered into a set, so the table is compared by its names alone; the order is checked on
    // the list further down.
    for (const auto& [name, entry] : builtin_plugin_registry().tables().tool_table())
        table_names.insert(name);
    EXPECT_EQ(table_names, std::set<std::string>(expected.begin(), expected.end()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& function = list[i]["function"];
        EXPECT_EQ(list[i]["type"], "function");
        EXPECT_EQ(function["name"], expected[i]);
        EXPECT_TRUE(function["description"].is_string());
        const auto& parameters = function["parameters"];
        // Three keys, of which type and required are checked here and properties in the loop,
        // leave no room for another schema keyword.
        EXPECT_EQ(parameters.size(), 3u) << expected[i];
        EXPECT_EQ(parameters["type"], "object");
        EXPECT_TRUE(parameters["required"].is_array());
        for (const auto& [name, schema] : parameters["properties"].items()) {
            // The count keeps out extras such as enum or default.
            EXPECT_EQ(schema.size(), 2u) << expected[i] << "." << name;
            EXPECT_TRUE(schema["type"] == "string" || schema["type"] == "integer");
        }
    }
    // Position 3 is list_dir, which can be called with no arguments; position 5 is run_command,
    // which needs its command.
    EXPECT_TRUE(list[3]["function"]["parameters"]["required"].empty());
    EXPECT_EQ(list[5]["function"]["parameters"]["required"], json::array({"command"}));
    // A second build must give the same list, order included.
    EXPECT_EQ(build_agent_tool_list(), list);
}

}  // namespace
}  // namespace orvane::harness
