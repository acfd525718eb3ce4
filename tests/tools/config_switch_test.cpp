#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/cli_tools.h"
#include "db/tools/config_templates.h"
#include "db/tools/providers.h"
#include "db/tools/tool_api_config.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "tool_fixture.h"
#include "tools/config/config_writer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace db = orvane::db;
namespace fs = std::filesystem;
using orvane::json;
using orvane::testing::TempHome;

using orvane::testing::read_file;

class ProviderSwitch : public testing::Test {
protected:
    TempHome home;
    db::Database database = db::open_app_database().value();
    orvane::tools::ConfigNotes notes;

    void SetUp() override
    {
        ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "sk-deepseek-0123456789"));
    }
    orvane::Result<std::string> activate(const char* tool_id, const char* provider_id)
    {
        return db::switch_tool_provider(database, tool_id, provider_id, orvane::tools::config_writer_with_notes(notes));
    }
};

// Every tool with a writer, switched through the database: the row records the choice and the
// tool's own file carries the provider, next to what the user had in it.
TEST_F(ProviderSwitch, EachToolsFileCarriesTheProviderAndKeepsItsOtherMembers)
{
    orvane::testing::write_file(home.home() / ".codex/config.json", R"({"mcpServers": {"a": {}}})");
    orvane::testing::write_file(home.home() / ".rederi/config.yaml", "theme: dark\n");
    for (const char* tool_id :
         {"claude-code", "codex", "opencode", "openclaw", "qoder-cli", "rederi-agent", "gemini-cli"}) {
        const auto name = activate(tool_id, "deepseek");
        ASSERT_TRUE(name) << tool_id << ": " << name.error().text;
        EXPECT_EQ(*name, "DeepSeek");
        EXPECT_EQ(db::get_tool_api_config(database, tool_id).value().model, "deepseek-chat");
    }
    const auto json_file = [&](const char* file) { return json::parse(read_file(home.home() / file)); };
    EXPECT_EQ(json_file(".codex/config.json"),
              json::parse(R"({"api_key": "sk-deepseek-0123456789", "base_url": "https://api.deepseek.com/v1",
                              "mcpServers": {"a": {}}})"));
    // Claude Code gets the vendor's Anthropic-form base.
    EXPECT_EQ(json_file(".claude/settings.json")["env"]["ANTHROPIC_BASE_URL"], "https://api.deepseek.com/anthropic");
    EXPECT_EQ(json_file(".claude.json")["primaryApiKey"], "sk-deepseek-0123456789");
    EXPECT_EQ(json_file(".opencode/config.json")["provider"]["name"], "custom");
    EXPECT_EQ(json_file(".openclaw/config.json")["providers"]["default"]["baseURL"], "https://api.deepseek.com/v1");
    EXPECT_EQ(json_file(".qoder/credentials.json"), json::parse(R"({"personal_access_token": "sk-deepseek-0123456789"})"));
    EXPECT_EQ(read_file(home.home() / ".rederi/config.yaml"),
              "theme: dark\nproviders:\n  base_url: \"https://api.deepseek.com/v1\"\n"
              "  api_key: \"sk-deepseek-0123456789\"\n  model: \"deepseek-chat\"\n");
    // The files the tools read today carry the provider and the model the switch chose.
    EXPECT_NE(read_file(home.home() / ".codex/config.toml").find("model = \"deepseek-chat\""), std::string::npos);
    EXPECT_EQ(json::parse(read_file(home.config() / "opencode/opencode.json"))["model"], "orvane/deepseek-chat");
    EXPECT_EQ(json_file(".gemini/settings.json")["model"]["name"], "deepseek-chat");
    EXPECT_EQ(read_file(home.home() / ".gemini/settings.toml"),
              "[general]\n# Orvane - 自动配置\napi_endpoint = \"https://api.deepseek.com/v1\"\n"
              "api_key = \"sk-deepseek-0123456789\"\n");
}

TEST_F(ProviderSwitch, AFileThatCannotBeWrittenLeavesTheChoiceAsItWas)
{
    const auto no_key = activate("codex", "kimi");
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().text, "写入配置失败: API Key 为空，无法写入配置");
    const auto no_writer = activate("grok-build", "deepseek");
    ASSERT_FALSE(no_writer);
    EXPECT_EQ(no_writer.error().text, "写入配置失败: 未知工具: grok-build");
    EXPECT_EQ(db::active_provider_of_tool(database, "grok-build").value(), std::nullopt);
    EXPECT_FALSE(fs::exists(home.home() / ".codex"));
    // A tool that had a provider keeps it when the next switch cannot write its file.
    ASSERT_TRUE(activate("codex", "deepseek"));
    ASSERT_FALSE(activate("codex", "kimi"));
    EXPECT_EQ(db::get_tool_api_config(database, "codex").value().base_url, "https://api.deepseek.com/v1");
}

TEST_F(ProviderSwitch, TemplateWritesTheFilesOfTheSwitchesThatSucceed)
{
    const auto chosen =
        db::insert_config_template(database, "t", "", {{"codex", "deepseek"}, {"opencode", "gone"}, {"openclaw", "kimi"}})
            .value();
    EXPECT_EQ(db::apply_config_template(database, chosen.id, orvane::tools::config_writer_with_notes(notes)).value(), 1u);
    EXPECT_TRUE(fs::exists(home.home() / ".codex/config.json"));
    EXPECT_FALSE(fs::exists(home.home() / ".opencode"));
    EXPECT_FALSE(fs::exists(home.home() / ".openclaw"));
}

}  // namespace
