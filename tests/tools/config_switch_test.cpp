/*
 * Drives a provider switch from the database down to the tools' files: a key is stored, a provider
 * is chosen for a tool, and the config writer handed to the database layer puts the address, key
 * and model into that tool's files. Each test then checks both ends, the recorded choice and the
 * text on disk, since a failed write must leave the earlier choice standing. The same writer
 * serves single switches and templates, and it reports remarks through a notes list owned by the
 * fixture. A provider needs a stored key before it can be switched to, which the failure cases use
 * by choosing one that has none.
 */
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

// GoogleTest builds this fixture anew for each test, so no test sees the files, rows or notes of
// another.
class ProviderSwitch : public testing::Test {
protected:
    // Members are built in the order they are declared: the temporary home has to stand before the
    // database is opened, and it outlives the database at the end.
    TempHome home;
    db::Database database = db::open_app_database().value();
    // The writer appends here on every switch, so a test that looks at the notes of one switch
    // clears the list before it.
    orvane::tools::ConfigNotes notes;

    void SetUp() override
    {
        // Only deepseek gets a key. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "sk-deepseek-0123456789"));
    }
    // Runs one switch with a writer bound to the fixture's notes; success carries the provider's
    // display name, such as "DeepSeek" for the id deepseek.
    orvane::Result<std::string> activate(const char* tool_id, const char* provider_id)
    {
        return db::switch_tool_provider(database, tool_id, provider_id, orvane::tools::config_writer_with_notes(notes));
    }
};

// Every tool with a writer, switched through the database: the row records the choice and the
// tool's own file carries the provider, next to what the user had in it.
TEST_F(ProviderSwitch, EachToolsFileCarriesTheProviderAndKeepsItsOtherMembers)
{
    // Two tools start with content of the user's own, one in JSON and one in YAML, so that keeping
    // it can be checked after the loop.
    orvane::testing::write_file(home.home() / ".codex/config.json", R"({"mcpServers": {"a": {}}})");
    orvane::testing::write_file(home.home() / ".rederi/config.yaml", "theme: dark\n");
    for (const char* tool_id :
         {"claude-code", "codex", "opencode", "openclaw", "qoder-cli", "rederi-agent", "gemini-cli"}) {
        const auto name = activate(tool_id, "deepseek");
        ASSERT_TRUE(name) << tool_id << ": " << name.error().text;
        EXPECT_EQ(*name, "DeepSeek");
        // The test names no model anywhere: the switch takes it from the provider and records it
        // with the tool.
        EXPECT_EQ(db::get_tool_api_config(database, tool_id).value().model, "deepseek-chat");
    }
    const auto json_file = [&](const char* file) { return json::parse(read_file(home.home() / file)); };
    // Both sides are parsed, so member order and layout do not count here, but an extra or missing
    // member does.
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
    // OpenCode names a model together with its provider entry, hence the orvane/ before the model
    // id.
    EXPECT_EQ(json::parse(read_file(home.config() / "opencode/opencode.json"))["model"], "orvane/deepseek-chat");
    EXPECT_EQ(json_file(".gemini/settings.json")["model"]["name"], "deepseek-chat");
    EXPECT_EQ(read_file(home.home() / ".gemini/settings.toml"),
              "[general]\n# Orvane - 自动配置\napi_endpoint = \"https://api.deepseek.com/v1\"\n"
              "api_key = \"sk-deepseek-0123456789\"\n");
}

TEST_F(ProviderSwitch, AFileThatCannotBeWrittenLeavesTheChoiceAsItWas)
{
    // No key was stored for kimi, so the writer refuses before it touches a file.
    const auto no_key = activate("codex", "kimi");
    ASSERT_FALSE(no_key);
    // The part after the colon is the writer's own refusal; the database layer puts the words
    // before it.
    EXPECT_EQ(no_key.error().text, "写入配置失败: API Key 为空，无法写入配置");
    const auto no_writer = activate("grok-build", "deepseek");
    ASSERT_FALSE(no_writer);
    EXPECT_EQ(no_writer.error().text, "写入配置失败: 未知工具: grok-build");
    EXPECT_EQ(db::active_provider_of_tool(database, "grok-build").value(), std::nullopt);
    // Not even the folder may appear: the key is checked before anything is created.
    EXPECT_FALSE(fs::exists(home.home() / ".codex"));
    // A tool that had a provider keeps it when the next switch cannot write its file.
    ASSERT_TRUE(activate("codex", "deepseek"));
    ASSERT_FALSE(activate("codex", "kimi"));
    EXPECT_EQ(db::get_tool_api_config(database, "codex").value().base_url, "https://api.deepseek.com/v1");
}

// One template with three fates: codex has a provider with a key, "gone" is no known provider, and
// kimi has no key. The call still succeeds and answers 1, the number of switches that went
// through, and the other two tools get no folder.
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

// Each tool gets the provider's base of the wire form it speaks; a provider that serves none says so
// in the answer instead of a plain success, and the switch still writes its address.
TEST_F(ProviderSwitch, EachToolGetsTheBaseOfTheFormItSpeaks)
{
    // This provider serves two forms, each at its own address, so the address found in a file
    // tells which form was picked.
    ASSERT_TRUE(db::insert_provider(database, "local", "Local", "http://127.0.0.1:9/v1", "", "custom",
                                    {{"openai-chat", "http://127.0.0.1:9/v1"}, {"anthropic", "http://127.0.0.1:9/anthropic/v1"}}));
    ASSERT_TRUE(db::store_provider_api_key(database, "local", "sk-local-0123456789"));
    ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-openai-0123456789"));
    // Reads the file again at each call, so it shows the state after the latest switch.
    const auto settings = [&] { return json::parse(read_file(home.home() / ".claude/settings.json")); };
    struct FormCase {
        const char* tool_id;
        const char* provider_id;
        const char* missing_form;  // the form the note names, or null for none
    };
    // Codex speaks the Responses form and gemini-cli the Gemini form; local registers neither, so
    // both switches succeed with a note. OpenCode uses openai-chat and claude-code anthropic,
    // which local has.
    for (const auto& form : {FormCase{"claude-code", "local", nullptr}, FormCase{"opencode", "local", nullptr},
                             FormCase{"codex", "local", "OpenAI Responses（/responses）"},
                             FormCase{"gemini-cli", "local", "Gemini（/v1beta/models）"}, FormCase{"codex", "openai", nullptr},
                             FormCase{"claude-code", "openai", "Anthropic Messages（/v1/messages）"}}) {
        // Without this, the note of an earlier case would count for the next one.
        notes.clear();
        ASSERT_TRUE(activate(form.tool_id, form.provider_id)) << form.tool_id;
        // Other remarks may stand in the list too, so the note is recognised by its wording and
        // not by the list being non-empty.
        const bool said = std::ranges::any_of(notes, [](const std::string& note) { return note.find("没有登记") != std::string::npos; });
        EXPECT_EQ(said, form.missing_form != nullptr) << form.tool_id << " → " << form.provider_id;
        if (form.missing_form) {
            // Relies on the note about the form being the first one the switch adds.
            EXPECT_NE(notes.front().find(form.missing_form), std::string::npos) << notes.front();
        }
    }
    // Claude Code's base is the Anthropic-form address, without the "/v1" it adds itself.
    ASSERT_TRUE(activate("claude-code", "local"));
    EXPECT_EQ(settings()["env"]["ANTHROPIC_BASE_URL"], "http://127.0.0.1:9/anthropic");
    ASSERT_TRUE(activate("codex", "openai"));
    EXPECT_NE(read_file(home.home() / ".codex/config.toml").find("base_url = \"https://api.openai.com/v1\""), std::string::npos);
}

TEST_F(ProviderSwitch, AProvidersFormsAreCheckedAndItsAddressCanChange)
{
    // The underscore makes this an unknown form; the known one is spelled openai-chat. The refusal
    // must come before the row is stored, which the load below checks.
    const auto refused = db::insert_provider(database, "x", "X", "http://h/v1", "", "custom", {{"openai_chat", "http://h/v1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "未知的接口形式: openai_chat");
    EXPECT_FALSE(db::load_provider(database, "x").value());

    ASSERT_TRUE(db::insert_provider(database, "x", "X", "http://h/v1", "", "custom"));
    // A provider added without forms gets one, openai-chat, at its base address.
    EXPECT_EQ(db::load_provider(database, "x").value()->api_forms, (db::ApiForms{{"openai-chat", "http://h/v1"}}));
    ASSERT_TRUE(db::store_provider_api_key(database, "x", "sk-x"));
    // The forms given replace the old set and are not merged into it: openai-chat is gone
    // afterwards, although the base address changed as well.
    ASSERT_TRUE(db::update_provider_address(database, "x", "X2", "http://g/v1", {{"anthropic", "http://g"}}));
    const auto changed = db::load_provider(database, "x").value().value();
    EXPECT_EQ(changed.name, "X2");
    EXPECT_EQ(changed.base_url, "http://g/v1");
    EXPECT_EQ(changed.api_forms, (db::ApiForms{{"anthropic", "http://g"}}));
    EXPECT_EQ(changed.api_key, "sk-x") << "the key stays";
    EXPECT_EQ(db::update_provider_address(database, "gone", "G", "http://g", {}).error().text, "Provider 'gone' 不存在");
}

}  // namespace
