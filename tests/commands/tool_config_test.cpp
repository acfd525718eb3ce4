// The provider switch as the page calls it: a file the switch cannot read is reset only after a
// copy, and the answer says where the copy went.
#include "commands/tools/tool_config_commands.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "support/dated_backups.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using orvane::json;

TEST(ActivateProviderForTool, EveryResetOfAnUnreadableFileKeepsItsOwnDatedCopy)
{
    orvane::testing::TempHome home;
    orvane::commands::Context context;
    context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
    ASSERT_TRUE(orvane::db::store_provider_api_key(*context.db, "deepseek", "sk-deepseek-0123456789"));
    const fs::path claude_json = home.home() / ".claude.json";
    const json args = {{"toolId", "claude-code"}, {"providerId", "deepseek"}};

    std::vector<std::string> answers;
    for (const char* broken : {"{\"numStartups\": 3,", "[\"a list\"]"}) {
        std::ofstream(claude_json) << broken;
        const auto answer = orvane::commands::activate_provider_for_tool(context, args);
        ASSERT_TRUE(answer) << answer.error().text;
        answers.push_back(answer->get<std::string>());
        EXPECT_EQ(json::parse(orvane::testing::read_file(claude_json))["primaryApiKey"], "sk-deepseek-0123456789");
    }
    const auto copies = orvane::testing::dated_backups(claude_json);
    ASSERT_EQ(copies.size(), 2u) << "the second reset must not replace the first copy";
    EXPECT_EQ(orvane::testing::read_file(copies[0]), "{\"numStartups\": 3,");
    EXPECT_EQ(orvane::testing::read_file(copies[1]), "[\"a list\"]");
    EXPECT_EQ(answers, (std::vector<std::string>{"原文件无法解析，已备份到 " + copies[0].string(),
                                                 "原文件无法解析，已备份到 " + copies[1].string()}));

    // A file that reads as it should needs no copy, and the answer is the provider's name again.
    EXPECT_EQ(orvane::commands::activate_provider_for_tool(context, args).value(), "DeepSeek");
    EXPECT_EQ(orvane::testing::dated_backups(claude_json).size(), 2u);
}

}  // namespace
