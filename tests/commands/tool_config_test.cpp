// The provider switch as the page calls it: a file the switch cannot read is reset only after a
// copy, and the answer says where the copy went; a profile of the previous release gets its
// switches written again where the tools read them.
#include "commands/tools/tool_config_commands.h"

#include "commands/tools/db_commands.h"

#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "support/dated_backups.h"
#include "support/file_text.h"
#include "support/source_dir.h"
#include "support/temp_home.h"
#include "tools/config/mcp_list_sync.h"
#include "tools/config/switch_again.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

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
    { std::ofstream(claude_json) << ""; }
    fs::permissions(claude_json, fs::perms(0644));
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
    // The user's file was readable by others: the first switch put the key in it and made it theirs alone.
    EXPECT_EQ(answers, (std::vector<std::string>{"原文件无法解析，已备份到 " + copies[0].string() + "；" +
                                                     orvane::tools::secret_file_mode_note(claude_json, 0644, 0600),
                                                 "原文件无法解析，已备份到 " + copies[1].string()}));

    // A file that reads as it should needs no copy, and the answer is the provider's name again.
    EXPECT_EQ(orvane::commands::activate_provider_for_tool(context, args).value(), "DeepSeek");
    EXPECT_EQ(orvane::testing::dated_backups(claude_json).size(), 2u);
}

// The profile the previous release leaves (tests/tools/fixtures/previous_release): its database,
// its sync record and the tools' files it wrote, under this test's home.
void put_previous_release_profile(const orvane::testing::TempHome& home)
{
    const fs::path fixture = orvane::testing::source_dir() / "tests/tools/fixtures/previous_release";
    fs::create_directories(home.app_data());
    fs::copy(fixture / "home", home.home(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string record = orvane::testing::read_file(fixture / "mcp_synced_servers.json");
    for (std::size_t at; (at = record.find("@HOME@")) != std::string::npos;)
        record.replace(at, 6, home.home().string());
    std::ofstream(home.app_data() / "mcp_synced_servers.json") << record;
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open((home.app_data() / "tarnwell.db").c_str(), &handle), SQLITE_OK);
    const std::string dump = orvane::testing::read_file(fixture / "tarnwell.sql");
    EXPECT_EQ(sqlite3_exec(handle, dump.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);
}

TEST(SwitchAfterUpgrade, TheToolsGetTheFilesTheyReadWrittenOnceAndTheOldSyncsStayTheProgramsOwn)
{
    orvane::testing::TempHome home;
    put_previous_release_profile(home);
    auto database = orvane::db::open_app_database();
    ASSERT_TRUE(database) << database.error().text;
    // The keys of that install are sealed with its own secret: this machine's user enters them again.
    ASSERT_TRUE(orvane::db::store_provider_api_key(*database, "deepseek", "sk-fixture-deepseek-0123456789"));
    ASSERT_TRUE(orvane::db::store_provider_api_key(*database, "kimi", "sk-fixture-kimi-0123456789ab"));
    // Seed rows the user left as they were get their vendors' forms.
    EXPECT_EQ(orvane::db::load_provider(*database, "deepseek").value()->api_forms.at("anthropic"),
              "https://api.deepseek.com/anthropic");

    orvane::tools::switch_tools_again_after_upgrade(*database);
    const auto text = [&](const fs::path& file) { return orvane::testing::read_file(file); };
    EXPECT_NE(text(home.home() / ".codex/config.toml").find("base_url = \"https://api.deepseek.com/v1\""), std::string::npos);
    EXPECT_NE(text(home.home() / ".codex/config.toml").find("model_provider = \"orvane\""), std::string::npos);
    EXPECT_NE(text(home.home() / ".gemini/.env").find("GEMINI_API_KEY=\"sk-fixture-kimi-0123456789ab\""), std::string::npos);
    EXPECT_EQ(json::parse(text(home.config() / "opencode/opencode.json"))["model"], "orvane/deepseek-chat");
    EXPECT_EQ(json::parse(text(home.home() / ".claude/settings.json"))["env"]["ANTHROPIC_BASE_URL"],
              "https://api.deepseek.com/anthropic");
    EXPECT_EQ(json::parse(text(home.home() / ".claude.json"))["mcpServers"].size(), 1u) << "the synced server stays";
    // What that release wrote is the program's own: nothing to copy.
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups"));
    const auto notes = orvane::db::read_setting(*database, orvane::tools::switch_notes_setting).value();
    EXPECT_EQ(notes.value_or("").find("备份"), std::string::npos) << *notes;

    // The first sync that changes the server it synced says nothing of hand edits and copies nothing.
    auto server = orvane::db::load_mcp_server(*database, "fixture-server").value().value();
    server.args = R"(["server.js", "--verbose"])";
    for (const char* tool_id : {"claude-code", "codex"}) {
        const auto synced = orvane::tools::write_tool_mcp_config(tool_id, std::vector{server});
        ASSERT_TRUE(synced) << synced.error().text;
        EXPECT_TRUE(synced->empty()) << synced->front();
    }
    EXPECT_FALSE(fs::exists(home.app_data() / "config-backups"));

    // Once done, a later start leaves the files alone.
    std::ofstream(home.home() / ".gemini/.env") << "GEMINI_API_KEY=mine\n";
    orvane::tools::switch_tools_again_after_upgrade(*database);
    EXPECT_EQ(text(home.home() / ".gemini/.env"), "GEMINI_API_KEY=mine\n");
}

TEST(UpdateProvider, TheToolsUsingTheProviderAreSwitchedToItsNewAddressAndNoOther)
{
    orvane::testing::TempHome home;
    orvane::commands::Context context;
    context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
    orvane::tools::follow_provider_changes(*context.db);
    const auto add = orvane::commands::add_provider(
        *context.db, {{"id", "custom-local"}, {"name", "本地"}, {"baseUrl", "http://127.0.0.1:9001/v1"}, {"icon", "🔌"},
                      {"category", "custom"}, {"apiForms", {{"anthropic", "http://127.0.0.1:9001"}}}});
    ASSERT_TRUE(add) << add.error().text;
    ASSERT_TRUE(orvane::db::store_provider_api_key(*context.db, "custom-local", "sk-local-0123456789"));
    ASSERT_TRUE(orvane::db::store_provider_api_key(*context.db, "deepseek", "sk-deepseek-0123456789"));
    ASSERT_TRUE(orvane::commands::activate_provider_for_tool(context, {{"toolId", "claude-code"}, {"providerId", "custom-local"}}));
    ASSERT_TRUE(orvane::commands::activate_provider_for_tool(context, {{"toolId", "gemini-cli"}, {"providerId", "deepseek"}}));
    const fs::path gemini_env = home.home() / ".gemini/.env";
    std::ofstream(gemini_env, std::ios::app) << "# the user's line\n";
    const std::string gemini_before = orvane::testing::read_file(gemini_env);

    const auto updated = orvane::commands::update_provider(
        *context.db, {{"id", "custom-local"}, {"name", "本地"}, {"baseUrl", "http://127.0.0.1:9002/v1"},
                      {"apiForms", {{"anthropic", "http://127.0.0.1:9002"}}}});
    ASSERT_TRUE(updated) << updated.error().text;
    EXPECT_TRUE(updated->is_null()) << updated->dump();
    EXPECT_EQ(json::parse(orvane::testing::read_file(home.home() / ".claude/settings.json"))["env"]["ANTHROPIC_BASE_URL"],
              "http://127.0.0.1:9002");
    EXPECT_EQ(orvane::testing::read_file(gemini_env), gemini_before) << "a tool on another provider is not written";

    // A provider the page never added is refused, and nothing is switched.
    EXPECT_FALSE(orvane::commands::update_provider(
        *context.db, {{"id", "custom-gone"}, {"name", "x"}, {"baseUrl", "http://127.0.0.1:1/v1"}, {"apiForms", json::object()}}));
}

// A new key reaches the files of the tools using the provider, as a new address does; a cleared key
// leaves them as they are, and another provider's key touches none of them.
TEST(SetProviderApiKey, TheToolsUsingTheProviderGetItsNewKey)
{
    orvane::testing::TempHome home;
    orvane::commands::Context context;
    context.db = std::make_shared<orvane::db::Database>(orvane::db::open_app_database().value());
    orvane::tools::follow_provider_changes(*context.db);
    ASSERT_TRUE(orvane::commands::set_provider_api_key(context, {{"providerId", "deepseek"}, {"apiKey", "sk-first-0123456789"}}));
    ASSERT_TRUE(orvane::commands::activate_provider_for_tool(context, {{"toolId", "claude-code"}, {"providerId", "deepseek"}}));
    const fs::path settings = home.home() / ".claude/settings.json";
    const auto key_in_file = [&] { return json::parse(orvane::testing::read_file(settings))["env"]["ANTHROPIC_API_KEY"]; };
    struct Step {
        const char* provider;
        const char* key;
        const char* in_file;
    };
    const Step steps[] = {
        {"deepseek", "sk-second-0123456789", "sk-second-0123456789"},
        {"kimi", "sk-kimi-0123456789", "sk-second-0123456789"},
        {"deepseek", "", "sk-second-0123456789"},
        {"deepseek", "sk-third-0123456789", "sk-third-0123456789"},
    };
    for (const auto& step : steps) {
        const auto answer = orvane::commands::set_provider_api_key(context, {{"providerId", step.provider}, {"apiKey", step.key}});
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_TRUE(answer->is_null()) << answer->dump();
        EXPECT_EQ(key_in_file(), step.in_file) << step.provider << " " << step.key;
    }
}

}  // namespace
