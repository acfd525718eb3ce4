/*
 * Runs the provider and tool functions of orvane::db against a database in a temporary home and
 * compares their answers with what the tables hold. Data takes two paths: through database, the
 * connection under test, and through sql, a second connection to the same file that plants values
 * and counts rows directly. Expected counts rest on the rows a new database starts with, 21
 * providers and 10 tools. The fixture is rebuilt for each test, so none depends on another.
 */
#include "db/tools/providers.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"
#include "db/tools/cli_tools.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;
using orvane::ordered_json;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// Collects the keys in iteration order. ordered_json keeps insertion order, so comparing the
// result with a vector checks the order of the fields as well as their names.
std::vector<std::string> member_names(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

class Providers : public testing::Test {
protected:
    TempHome home;
    db::Database database = db::open_app_database().value();
    // Has to come after database: sqlite3_open creates a missing file, so opened earlier it would
    // leave an empty one for open_app_database to find.
    RawSql sql{home.app_data() / "tarnwell.db"};
};

TEST_F(Providers, ListInSortOrderWithPlainKeysAndRecordFieldsInOrder)
{
    ASSERT_TRUE(db::store_provider_api_key(database, "openai", "sk-openai"));
    // This key bypasses store_provider_api_key and must still come back unchanged. The 2 in
    // enabled shows that non-zero is not enough for a provider to count as enabled: it reads as
    // false below.
    sql.exec("UPDATE providers SET api_key = 'stored-plain', enabled = 2 WHERE id = 'kimi'");
    const auto providers = db::list_providers(database).value();
    ASSERT_EQ(providers.size(), 21u);
    for (std::size_t i = 1; i < providers.size(); ++i)
        EXPECT_LE(providers[i - 1].sort_order, providers[i].sort_order);
    EXPECT_EQ(providers.front().id, "olvu-api");
    EXPECT_EQ(providers.back().id, "nvidia");

    const auto openai = db::load_provider(database, "openai").value().value();
    EXPECT_EQ(openai.api_key, "sk-openai");
    const ordered_json kimi = db::load_provider(database, "kimi").value().value();
    EXPECT_EQ(member_names(kimi), (std::vector<std::string>{"id", "name", "base_url", "api_key", "api_key_signup_url", "icon",
                                                       "category", "enabled", "sort_order", "created_at", "updated_at",
                                                       "input_price", "output_price", "api_forms"}));
    EXPECT_EQ(kimi["api_key"], "stored-plain");
    EXPECT_EQ(kimi["enabled"], false);
    EXPECT_TRUE(kimi["input_price"].is_null());
    EXPECT_EQ(db::load_provider(database, "nope").value(), std::nullopt);
}

TEST_F(Providers, AddingAnExistingIdReplacesTheWholeRow)
{
    ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "sk-1"));
    ASSERT_TRUE(db::store_provider_pricing(database, "deepseek", 1.5, 2.0));
    sql.exec("UPDATE providers SET enabled = 0 WHERE id = 'deepseek'");
    // Nothing of the old row carries over: key, sign-up address and price become null, enabled
    // goes from 0 back to true and sort_order to 0. Adding is therefore no way to change a single
    // field.
    ASSERT_TRUE(db::insert_provider(database, "deepseek", "DS", "https://ds.example/v1", "x", "relay"));
    const auto provider = db::load_provider(database, "deepseek").value().value();
    EXPECT_EQ(provider.name, "DS");
    EXPECT_EQ(provider.api_key, std::nullopt);
    EXPECT_EQ(provider.api_key_signup_url, std::nullopt);
    EXPECT_TRUE(provider.enabled);
    EXPECT_EQ(provider.sort_order, 0);
    EXPECT_EQ(provider.input_price, std::nullopt);
}

TEST_F(Providers, PricingIsStoredAndClearedWithANewUpdateTime)
{
    ASSERT_TRUE(db::store_provider_pricing(database, "openai", 2.5, 10));
    auto provider = db::load_provider(database, "openai").value().value();
    EXPECT_EQ(provider.input_price, 2.5);
    EXPECT_EQ(provider.output_price, 10.0);
    // Backdating updated_at makes the later comparison reliable: its text holds whole seconds, so
    // two writes within one second could otherwise carry equal times.
    sql.exec("UPDATE providers SET updated_at = '2000-01-01 00:00:00', output_price = 7 WHERE id = 'openai'");
    EXPECT_EQ(db::load_provider(database, "openai").value()->output_price, 7.0);  // an integer reads as a number
    ASSERT_TRUE(db::store_provider_pricing(database, "openai", std::nullopt, std::nullopt));
    provider = db::load_provider(database, "openai").value().value();
    EXPECT_EQ(provider.input_price, std::nullopt);
    EXPECT_EQ(provider.output_price, std::nullopt);
    EXPECT_NE(provider.updated_at, "2000-01-01 00:00:00");
    // There is no such row, yet the call reports success, so a true result does not prove that a
    // price was stored.
    EXPECT_TRUE(db::store_provider_pricing(database, "nope", 1.0, 1.0));
}

TEST_F(Providers, AColumnOfAnotherStorageClassFailsTheWholeList)
{
    sql.exec("UPDATE providers SET enabled = 'yes' WHERE id = 'groq'");
    const auto providers = db::list_providers(database);
    ASSERT_FALSE(providers);
    // Columns count from 0 in field order: id 0, name 1, base_url 2, api_key 3, api_key_signup_url
    // 4, icon 5, category 6, enabled 7. SQLite accepted the text, so the mismatch shows only on
    // reading, and one bad row fails the list instead of being skipped.
    EXPECT_EQ(providers.error().text, "column 7 (enabled) holds TEXT where INTEGER was expected");
}

TEST_F(Providers, SetProviderModelFillsEveryToolOnceThenRewritesItsRows)
{
    ASSERT_TRUE(db::set_provider_model(database, "openai", "gpt-4o"));
    // Equal MIN and MAX prove that all 10 rows hold the same mapping, and a MAX(active) of 0 that
    // filling them in activates none.
    EXPECT_EQ(sql.rows("SELECT COUNT(*), MAX(active), MIN(model_mapping), MAX(model_mapping) FROM tool_provider_configs "
                       "WHERE provider_id = 'openai'")
                  .at(0),
              (std::vector<std::string>{"10", "0", R"({"default":"gpt-4o"})", R"({"default":"gpt-4o"})"}));
    ASSERT_TRUE(db::set_provider_model(database, "openai", "gpt-4.1"));
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM tool_provider_configs WHERE model_mapping = '{\"default\":\"gpt-4.1\"}'"),
              "10");
    EXPECT_EQ(db::provider_default_model(database, "openai"), "gpt-4.1");

    // An empty model name is stored and read back as an empty string, which differs from nullopt,
    // the answer when there is no usable default.
    ASSERT_TRUE(db::set_provider_model(database, "kimi", ""));
    EXPECT_EQ(db::provider_default_model(database, "kimi"), "");

    // An unknown provider: the refused insert is only traced.
    EXPECT_TRUE(db::set_provider_model(database, "nope", "m"));
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'nope'"), "0");
}

struct MappingCase {
    const char* name;
    const char* mapping_sql;  // the model_mapping value as an SQL literal
};

class DefaultModelOfMapping : public Providers, public testing::WithParamInterface<MappingCase> {};

// The row inserted for codex is the only config openai has here, so the answer can come from
// nowhere else. A number under default is not turned into text; it counts as no default, just like
// a mapping that cannot be parsed.
TEST_P(DefaultModelOfMapping, IsNoneUnlessDefaultIsAString)
{
    sql.exec(std::string("INSERT INTO tool_provider_configs (tool_id, provider_id, model_mapping) VALUES "
                         "('codex', 'openai', ") + GetParam().mapping_sql + ")");
    EXPECT_EQ(db::provider_default_model(database, "openai"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Mappings, DefaultModelOfMapping,
                         testing::Values(MappingCase{"empty_object", "'{}'"}, MappingCase{"not_json", "'gpt-4o'"},
                                         MappingCase{"null", "NULL"}, MappingCase{"number", "'{\"default\": 5}'"},
                                         MappingCase{"array", "'[\"default\"]'"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Providers, DeletingTheActiveProviderOfAToolIsRefusedAndLosesNothing)
{
    ASSERT_TRUE(db::set_provider_model(database, "openai", "gpt-4o"));
    sql.exec("UPDATE cli_tools SET active_provider_id = 'openai' WHERE id IN ('codex', 'claude-code')");
    const auto refused = db::remove_provider(database, "openai");
    ASSERT_FALSE(refused);
    // The message gives display names, not ids, and lists both tools that use the provider, so the
    // user sees each one to switch.
    EXPECT_EQ(refused.error().text, "Claude Code、Codex 正在使用该 Provider，请先为其切换到其他 Provider 再删除");
    // A refusal must be all or nothing: the provider, its default model and its 10 config rows are
    // still there.
    EXPECT_TRUE(db::load_provider(database, "openai").value());
    EXPECT_EQ(db::provider_default_model(database, "openai"), "gpt-4o");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'openai'"), "10");

    sql.exec("UPDATE cli_tools SET active_provider_id = NULL");
    ASSERT_TRUE(db::remove_provider(database, "openai"));
    EXPECT_EQ(db::load_provider(database, "openai").value(), std::nullopt);
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM tool_provider_configs WHERE provider_id = 'openai'"), "0");
    EXPECT_TRUE(db::remove_provider(database, "openai"));  // again: nothing to do
}

// References that the connection refuses, and the cascades it carries out.
struct ReferenceCase {
    const char* name;
    const char* statement;
    const char* error;  // empty: the statement succeeds
    const char* check;  // a count that must be 0 afterwards
};

class References : public Providers, public testing::WithParamInterface<ReferenceCase> {};

// Foreign key enforcement is a per-connection switch in SQLite and RawSql does not turn it on, so
// the statement under test has to run through database. The raw inserts supply the parent and
// child rows for the cascade cases.
TEST_P(References, AreEnforcedFromTheMomentTheConnectionIsOpen)
{
    sql.exec("INSERT INTO chat_sessions (id, tool_id) VALUES ('s1', 'codex')");
    sql.exec("INSERT INTO chat_messages (session_id, role, content) VALUES ('s1', 'user', 'hi')");
    sql.exec("INSERT INTO mcp_server_tools (mcp_server_id, tool_id) VALUES ('git', 'codex')");
    const auto outcome = database.with_connection(
        [&](db::Connection& connection) { return connection.execute(GetParam().statement); });
    if (*GetParam().error) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text, GetParam().error);
    } else {
        ASSERT_TRUE(outcome) << outcome.error().text;
    }
    // One check serves both kinds of case: 0 means that a refused statement left nothing behind,
    // or that a cascade removed the dependent rows.
    EXPECT_EQ(sql.scalar(GetParam().check), "0");
}

// A check may count a whole table where no other rows exist, as with the one message, the one link
// and the configs. link_to_unknown_server has to filter on 'nope', because the git link is still
// there.
INSTANTIATE_TEST_SUITE_P(
    Statements, References,
    testing::Values(
        ReferenceCase{"active_provider_unknown", "UPDATE cli_tools SET active_provider_id = 'nope' WHERE id = 'codex'",
                      "FOREIGN KEY constraint failed", "SELECT COUNT(*) FROM cli_tools WHERE active_provider_id = 'nope'"},
        ReferenceCase{"config_for_unknown_tool",
                      "INSERT INTO tool_provider_configs (tool_id, provider_id) VALUES ('nope', 'openai')",
                      "FOREIGN KEY constraint failed", "SELECT COUNT(*) FROM tool_provider_configs"},
        ReferenceCase{"link_to_unknown_server",
                      "INSERT INTO mcp_server_tools (mcp_server_id, tool_id) VALUES ('nope', 'codex')",
                      "FOREIGN KEY constraint failed",
                      "SELECT COUNT(*) FROM mcp_server_tools WHERE mcp_server_id = 'nope'"},
        ReferenceCase{"session_delete_cascades", "DELETE FROM chat_sessions WHERE id = 's1'", "",
                      "SELECT COUNT(*) FROM chat_messages"},
        ReferenceCase{"server_delete_cascades", "DELETE FROM mcp_servers WHERE id = 'git'", "",
                      "SELECT COUNT(*) FROM mcp_server_tools"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Providers, ManagedToolsListByIdWithTheirActiveProvider)
{
    auto tools = db::list_cli_tools(database).value();
    ASSERT_EQ(tools.size(), 10u);
    EXPECT_EQ(tools[0].id, "claude-code");
    EXPECT_EQ(tools[1].id, "claude-desktop");
    EXPECT_EQ(tools[2].id, "codex");
    const ordered_json first = tools[0];
    EXPECT_EQ(first.dump(), R"({"id":"claude-code","name":"Claude Code","config_type":"json","config_path":"",)"
                            R"("active_provider_id":null,"enabled":true,"description":"AI 编程助手 - Anthropic"})");

    // As with providers, an enabled of 2 reads as false. codex stays at index 2 because the list
    // is ordered by id.
    sql.exec("UPDATE cli_tools SET active_provider_id = 'kimi', enabled = 2 WHERE id = 'codex'");
    sql.exec("UPDATE cli_tools SET enabled = 0 WHERE id = 'opencode'");
    tools = db::list_cli_tools(database).value();
    EXPECT_EQ(tools[2].active_provider_id, "kimi");
    EXPECT_FALSE(tools[2].enabled);
    EXPECT_EQ(db::active_provider_of_tool(database, "codex").value(), "kimi");
    EXPECT_EQ(db::active_provider_of_tool(database, "gemini-cli").value(), std::nullopt);
    // An unknown tool gives the same answer as a known tool without a provider, so callers cannot
    // tell the two apart here.
    EXPECT_EQ(db::active_provider_of_tool(database, "nope").value(), std::nullopt);

    sql.exec("UPDATE cli_tools SET description = NULL WHERE id = 'codex'");
    EXPECT_FALSE(db::list_cli_tools(database));
}

}  // namespace
