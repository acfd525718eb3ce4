/*
 * Exercises how a tool gets its provider, API key and model, and how switching a tool's provider
 * is stored and written out. Each test opens a database in a temporary home, prepares state
 * through product calls or raw SQL, and then looks at the returned config, the error text or the
 * stored rows. Two parameterized tests cover the choice of provider and of model. The switch tests
 * pass in a recording writer, so they can see what would go into a tool's configuration file and
 * can make that write fail.
 */
#include "db/tools/tool_api_config.h"

#include "core/json.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <variant>

namespace {

namespace db = orvane::db;
using orvane::Result;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// The members depend on their order: the home must exist before the database opens in it, and the
// database must have created its file before the raw SQL connection uses it.
class ToolApiConfigTest : public ::testing::Test {
protected:
    TempHome home;
    db::Database database = db::open_app_database().value();
    // A second connection to the same database file, for states the product calls would refuse,
    // such as an active provider id that matches no provider.
    RawSql sql{home.app_data() / "tarnwell.db"};
};

// Which provider a tool's chat uses, and the failures on the way. `setup` is SQL run on the seeded
// file (its connection leaves foreign keys off, as an import or an older release could); keys set
// through the product are in `keys`.
struct ChoiceCase {
    const char* name;
    const char* tool_id;
    std::vector<std::pair<const char*, const char*>> keys;
    // Run for each case, so "SELECT 1" stands for no change.
    const char* setup;
    std::variant<db::ToolApiConfig, const char*> outcome;  // the config, or the error text
};
void PrintTo(const ChoiceCase& value, std::ostream* out) { *out << value.name; }

class ToolProviderChoice : public ToolApiConfigTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ToolProviderChoice, PicksActiveThenFallbackAndRequiresAKey)
{
    // The keys go in before the setup, so the setup can still disable, reorder or overwrite the
    // providers that received them.
    for (const auto& [provider, key] : GetParam().keys)
        ASSERT_TRUE(db::store_provider_api_key(database, provider, key));
    sql.exec(GetParam().setup);
    const auto config = db::get_tool_api_config(database, GetParam().tool_id);
    // The type held by the outcome decides whether success or failure is expected. Only key, base
    // URL and model are compared on success, as the cases fill in just these three.
    if (const auto* expected = std::get_if<db::ToolApiConfig>(&GetParam().outcome)) {
        ASSERT_TRUE(config) << config.error().text;
        EXPECT_EQ(config->api_key, expected->api_key);
        EXPECT_EQ(config->base_url, expected->base_url);
        EXPECT_EQ(config->model, expected->model);
    } else {
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().text, std::get<const char*>(GetParam().outcome));
    }
}

// An active provider is final: if it is gone or has no key the call fails, and being disabled does
// not matter. Without one, the enabled providers that have a usable key compete by sort order.
// With keys for kimi and deepseek and deepseek moved to 1000, kimi is chosen. If no enabled
// provider has a key, the error still names a provider, here olvu-api; if none is enabled, it
// names the tool.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolProviderChoice,
    ::testing::Values(
        ChoiceCase{"fallback_lowest_sort_order", "codex", {{"olvu-api", "k-olvu"}}, "SELECT 1",
                   db::ToolApiConfig{"k-olvu", "https://api.olvu.net/v1", ""}},
        ChoiceCase{"fallback_tie_broken_by_id", "codex", {{"olvu-api", "k-olvu"}, {"deepseek", "k-ds"}},
                   "UPDATE providers SET sort_order = 0 WHERE id = 'deepseek'",
                   db::ToolApiConfig{"k-ds", "https://api.deepseek.com/v1", ""}},
        ChoiceCase{"tool_without_row_uses_fallback", "nope", {{"olvu-api", "k-olvu"}}, "SELECT 1",
                   db::ToolApiConfig{"k-olvu", "https://api.olvu.net/v1", ""}},
        ChoiceCase{"disabled_active_provider_still_used", "codex", {{"kimi", "k-kimi"}},
                   "UPDATE providers SET enabled = 0 WHERE id = 'kimi';"
                   "UPDATE cli_tools SET active_provider_id = 'kimi' WHERE id = 'codex'",
                   db::ToolApiConfig{"k-kimi", "https://api.moonshot.cn/v1", ""}},
        ChoiceCase{"plain_stored_key_as_stored", "codex", {},
                   "UPDATE providers SET api_key = 'plain-key' WHERE id = 'olvu-api'",
                   db::ToolApiConfig{"plain-key", "https://api.olvu.net/v1", ""}},
        ChoiceCase{"active_provider_gone", "codex", {{"olvu-api", "k-olvu"}},
                   "UPDATE cli_tools SET active_provider_id = 'gone' WHERE id = 'codex'",
                   "Provider 'gone' 不存在: Query returned no rows"},
        // A provider without a key can never answer: the fallback passes over it to one that has a key.
        ChoiceCase{"fallback_skips_providers_without_a_key", "codex", {{"deepseek", "k-ds"}}, "SELECT 1",
                   db::ToolApiConfig{"k-ds", "https://api.deepseek.com/v1", ""}},
        ChoiceCase{"fallback_skips_an_empty_key", "codex", {{"deepseek", "k-ds"}},
                   "UPDATE providers SET api_key = '' WHERE id = 'olvu-api'",
                   db::ToolApiConfig{"k-ds", "https://api.deepseek.com/v1", ""}},
        ChoiceCase{"fallback_skips_a_key_that_does_not_unscramble", "codex", {{"deepseek", "k-ds"}},
                   "UPDATE providers SET api_key = 'enc:00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff' WHERE id = 'olvu-api'",
                   db::ToolApiConfig{"k-ds", "https://api.deepseek.com/v1", ""}},
        ChoiceCase{"fallback_skips_a_disabled_provider_with_a_key", "codex", {{"olvu-api", "k-olvu"}, {"deepseek", "k-ds"}},
                   "UPDATE providers SET enabled = 0 WHERE id = 'olvu-api'",
                   db::ToolApiConfig{"k-ds", "https://api.deepseek.com/v1", ""}},
        ChoiceCase{"fallback_follows_sort_order_among_keyed", "codex", {{"kimi", "k-kimi"}, {"deepseek", "k-ds"}},
                   "UPDATE providers SET sort_order = 1000 WHERE id = 'deepseek'",
                   db::ToolApiConfig{"k-kimi", "https://api.moonshot.cn/v1", ""}},
        ChoiceCase{"no_enabled_provider_has_a_key", "codex", {{"deepseek", "k-ds"}},
                   "UPDATE providers SET enabled = 0 WHERE id = 'deepseek'",
                   "Provider 'olvu-api' 未配置 API Key"},
        ChoiceCase{"key_that_does_not_unscramble", "codex", {},
                   "UPDATE providers SET api_key = 'enc:00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff' WHERE id = 'olvu-api'",
                   "Provider 'olvu-api' 未配置 API Key"},
        // The active provider is used as chosen, key or not: the fallback is not consulted.
        ChoiceCase{"active_provider_without_key_is_not_replaced", "codex", {{"deepseek", "k-ds"}},
                   "UPDATE cli_tools SET active_provider_id = 'kimi' WHERE id = 'codex'",
                   "Provider 'kimi' 未配置 API Key"},
        ChoiceCase{"no_enabled_provider", "codex", {{"olvu-api", "k-olvu"}}, "UPDATE providers SET enabled = 0",
                   "工具 'codex' 未配置活跃 Provider"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ApiMappingCase {
    const char* name;
    const char* setup;  // the (codex, deepseek) row, or none
    // The expected model, where an empty text means that none was found.
    const char* model;
};
void PrintTo(const ApiMappingCase& value, std::ostream* out) { *out << value.name; }

class ModelMapping : public ToolApiConfigTest, public ::testing::WithParamInterface<ApiMappingCase> {};

TEST_P(ModelMapping, ModelIsTheStringDefaultOrEmpty)
{
    // The key is required: without it the lookup would return an error and there would be no model
    // to compare.
    ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "k-ds"));
    // Making deepseek the active provider keeps the choice fixed, so the cases differ in the
    // stored mapping alone.
    sql.exec("UPDATE cli_tools SET active_provider_id = 'deepseek' WHERE id = 'codex'");
    sql.exec(GetParam().setup);
    EXPECT_EQ(db::get_tool_api_config(database, "codex").value().model, GetParam().model);
}

// The values are tool, provider, model mapping and active flag. A mapping that is NULL, not JSON,
// or without a string under "default" gives an empty model and no error. A claude-code row with
// "m2" serves codex as long as codex has no row of its own; once codex has "m1", that one wins.
INSTANTIATE_TEST_SUITE_P(
    Mappings, ModelMapping,
    ::testing::Values(
        ApiMappingCase{"no_row", "SELECT 1", ""},
        ApiMappingCase{"null", "INSERT INTO tool_provider_configs VALUES ('codex', 'deepseek', NULL, 1)", ""},
        ApiMappingCase{"empty_object", "INSERT INTO tool_provider_configs VALUES ('codex', 'deepseek', '{}', 1)", ""},
        ApiMappingCase{"number", "INSERT INTO tool_provider_configs VALUES ('codex', 'deepseek', '{\"default\":5}', 1)", ""},
        ApiMappingCase{"not_json", "INSERT INTO tool_provider_configs VALUES ('codex', 'deepseek', 'not json', 1)", ""},
        ApiMappingCase{"string", "INSERT INTO tool_provider_configs VALUES ('codex', 'deepseek', '{\"default\":\"m1\"}', 1)",
                    "m1"},
        // The model given to the provider itself (stored for another tool) serves a pair without one.
        ApiMappingCase{"provider_model_from_another_tool",
                       "INSERT INTO tool_provider_configs VALUES ('claude-code', 'deepseek', '{\"default\":\"m2\"}', 0)",
                       "m2"},
        ApiMappingCase{"own_pair_wins_over_provider_model",
                       "INSERT INTO tool_provider_configs VALUES ('claude-code', 'deepseek', '{\"default\":\"m2\"}', 0);"
                       "INSERT INTO tool_provider_configs VALUES ('codex', 'deepseek', '{\"default\":\"m1\"}', 1)",
                       "m1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The chat's provider chosen for a tool that has no file to switch: the chat answers with it, by
// name, and a provider without a model is refused before anything is sent.
TEST_F(ToolApiConfigTest, ChosenChatProviderAnswersAndAnEmptyModelIsRefused)
{
    ASSERT_TRUE(db::store_provider_api_key(database, "olvu-api", "k-olvu"));
    ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "k-ds"));
    // With both keys stored and nothing chosen, the fallback gives olvu-api. The later answer of
    // deepseek can therefore come only from the explicit choice.
    EXPECT_EQ(db::get_tool_api_config(database, "codex").value().provider_id, "olvu-api");

    ASSERT_TRUE(db::set_chat_provider(database, "codex", "deepseek"));
    const auto chosen = db::get_tool_api_config(database, "codex").value();
    EXPECT_EQ(chosen.provider_id, "deepseek");
    EXPECT_EQ(chosen.api_key, "k-ds");
    EXPECT_FALSE(chosen.provider_name.empty());
    // A missing model does not fail the lookup. The config comes back with an empty model, and
    // this separate check refuses it, so a caller that is about to chat needs both calls.
    const auto refused = db::require_chat_model(chosen);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("该供应商未设置模型")) << refused.error().text;

    ASSERT_TRUE(db::set_provider_model(database, "deepseek", "deepseek-chat"));
    const auto with_model = db::get_tool_api_config(database, "codex").value();
    EXPECT_EQ(with_model.model, "deepseek-chat");
    EXPECT_TRUE(db::require_chat_model(with_model));

    // Clearing the chosen provider's key does not move the chat elsewhere without a word.
    sql.exec("UPDATE providers SET api_key = NULL WHERE id = 'deepseek'");
    // olvu-api still has its key at this point, so an error that names deepseek shows that the
    // fallback was not used.
    EXPECT_EQ(db::get_tool_api_config(database, "codex").error().text, "Provider 'deepseek' 未配置 API Key");

    // A provider whose forms leave out the OpenAI chat form is refused before the round, by name.
    sql.exec("UPDATE providers SET api_key = 'k-ds', api_forms = '{\"anthropic\":\"https://api.deepseek.com/anthropic\"}' "
             "WHERE id = 'deepseek'");
    // The key is back and the model is still deepseek-chat, so the missing chat form is the one
    // reason left for the refusal below.
    const auto anthropic_only = db::get_tool_api_config(database, "codex").value();
    EXPECT_FALSE(anthropic_only.openai_chat);
    const auto no_chat_form = db::require_chat_model(anthropic_only);
    ASSERT_FALSE(no_chat_form);
    EXPECT_TRUE(no_chat_form.error().text.starts_with("该供应商未提供 OpenAI 兼容接口（/chat/completions），对话需要此接口"))
        << no_chat_form.error().text;

    // An unknown provider and an unknown tool are each refused with their own text, unlike the raw
    // database errors that switch_tool_provider returns for them.
    EXPECT_EQ(db::set_chat_provider(database, "codex", "gone").error().text, "Provider 'gone' 不存在");
    EXPECT_EQ(db::set_chat_provider(database, "no-such-tool", "deepseek").error().text, "工具 'no-such-tool' 不存在");
}

// A writer that records what it was asked to write and answers `answer`.
struct RecordingWriter {
    struct Call {
        // Owned copies, so the recorded values stay valid after the call whose arguments they came
        // from.
        std::string tool_id, base_url, api_key, model;
    };
    std::vector<Call> calls;
    // Success by default. A test sets an error here before a switch to make the file write fail.
    Result<> answer = {};
    // The returned callable keeps a pointer to this recorder, so the recorder must outlive it and
    // must not be moved meanwhile.
    db::ToolConfigWriter writer()
    {
        return [this](std::string_view tool_id, const db::SwitchedProvider& provider) -> Result<> {
            // The call is recorded before the answer is given, so a write that is made to fail
            // still shows up in calls.
            calls.push_back({std::string(tool_id), provider.base_url, provider.api_key, provider.model});
            return answer;
        };
    }
};

class SwitchToolProvider : public ToolApiConfigTest {
protected:
    RecordingWriter files;
    // Returns the first column of the first row as text, so a count reads "0" and an SQL NULL
    // reads "NULL". A query without rows throws from at() and fails the test.
    std::string cell(const std::string& query) { return sql.rows(query).at(0).at(0); }
};

TEST_F(SwitchToolProvider, StoresTheChoiceWithTheBuiltInModelAndWritesTheFile)
{
    // Only ollama gets a key. The switches to openrouter and mine succeed without one, whereas
    // get_tool_api_config fails for a provider that has no key.
    ASSERT_TRUE(db::store_provider_api_key(database, "ollama", "k-local"));
    ASSERT_TRUE(db::insert_provider(database, "mine", "Mine", "https://mine/v1", "", "custom"));
    // On success the switch returns the provider's display name, not its id.
    EXPECT_EQ(db::switch_tool_provider(database, "codex", "ollama", files.writer()).value(), "Ollama(本地)");
    EXPECT_EQ(db::switch_tool_provider(database, "opencode", "openrouter", files.writer()).value(), "OpenRouter");
    EXPECT_EQ(db::switch_tool_provider(database, "codex", "mine", files.writer()).value(), "Mine");

    // The model comes from the provider's built-in default, and the custom provider "mine", which
    // has none of its own, gets gpt-3.5-turbo. The second switch of codex adds a row and leaves
    // the first one with active still 1.
    EXPECT_EQ(sql.rows("SELECT tool_id, provider_id, model_mapping, active FROM tool_provider_configs ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"codex", "ollama", R"({"default":"llama2"})", "1"},
                                                     {"opencode", "openrouter", R"({"default":"openai/gpt-3.5-turbo"})", "1"},
                                                     {"codex", "mine", R"({"default":"gpt-3.5-turbo"})", "1"}}));
    // This column tells which provider codex uses now, since two of its mapping rows are marked
    // active.
    EXPECT_EQ(cell("SELECT active_provider_id FROM cli_tools WHERE id = 'codex'"), "mine");
    ASSERT_EQ(files.calls.size(), 3u);
    EXPECT_EQ(files.calls[0].tool_id, "codex");
    EXPECT_EQ(files.calls[0].base_url, "http://localhost:11434/v1");
    EXPECT_EQ(files.calls[0].api_key, "k-local");
    EXPECT_EQ(files.calls[0].model, "llama2");
    EXPECT_EQ(files.calls[1].api_key, "") << "a provider without a key hands the writer the empty key";
}

// The quick configuration stores a model and then activates: the activation keeps that model.
TEST_F(SwitchToolProvider, KeepsAModelChosenForThePair)
{
    ASSERT_TRUE(db::store_provider_api_key(database, "deepseek", "k-ds"));
    // Stores the model before any switch, so the switch finds a mapping for the pair and must not
    // put the built-in model over it.
    ASSERT_TRUE(db::set_provider_model(database, "deepseek", "deepseek-reasoner"));
    ASSERT_TRUE(db::switch_tool_provider(database, "codex", "deepseek", files.writer()));
    EXPECT_EQ(files.calls.at(0).model, "deepseek-reasoner");
    EXPECT_EQ(db::get_tool_api_config(database, "codex").value().model, "deepseek-reasoner");
    // gemini-cli was never switched here, so its row comes from set_provider_model, which stores
    // the model for other tools too.
    EXPECT_EQ(cell("SELECT model_mapping FROM tool_provider_configs WHERE tool_id = 'gemini-cli'"),
              R"({"default":"deepseek-reasoner"})");

    // Blanks the model of the opencode pair alone. The switch then takes the built-in
    // deepseek-chat, not the deepseek-reasoner that other tools hold for the same provider; only
    // the chat lookup borrows a model from another tool.
    sql.exec(R"(UPDATE tool_provider_configs SET model_mapping = '{"default":""}' WHERE tool_id = 'opencode')");
    ASSERT_TRUE(db::switch_tool_provider(database, "opencode", "deepseek", files.writer()));
    EXPECT_EQ(files.calls.at(1).model, "deepseek-chat") << "an empty model counts as none";
}

TEST_F(SwitchToolProvider, RefusalsAndWhatTheyLeaveStored)
{
    const auto unknown_tool = db::switch_tool_provider(database, "nope", "deepseek", files.writer());
    ASSERT_FALSE(unknown_tool);
    EXPECT_EQ(unknown_tool.error().text, "Query returned no rows");

    const auto unknown_provider = db::switch_tool_provider(database, "codex", "gone", files.writer());
    ASSERT_FALSE(unknown_provider);
    // The product's own connection enforces foreign keys, so an unknown provider cannot be stored
    // for a known tool.
    EXPECT_EQ(unknown_provider.error().text, "FOREIGN KEY constraint failed");

    const auto neither = db::switch_tool_provider(database, "nope", "gone", files.writer());
    ASSERT_FALSE(neither);
    // When both ids are unknown, the error is about the provider.
    EXPECT_EQ(neither.error().text, "Provider gone not found: Query returned no rows");

    // None of the three refusals leaves a mapping row or an active provider behind, and none
    // reaches the writer. A switch that fails in the database must not touch the tool's file.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM tool_provider_configs"), "0");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM cli_tools WHERE active_provider_id IS NOT NULL"), "0");
    EXPECT_TRUE(files.calls.empty());

    // Set only now, because the earlier refusals must fail without the writer's help. From here on
    // each write fails with this text, which the switch returns behind its own prefix.
    files.answer = orvane::fail("未知工具: grok-build");
    // grok-build has a row in cli_tools, so the switch gets past the database checks and fails at
    // the write.
    const auto unwritable = db::switch_tool_provider(database, "grok-build", "deepseek", files.writer());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().text, "写入配置失败: 未知工具: grok-build");
    // The file was not written, so the tool keeps the provider it had.
    EXPECT_EQ(cell("SELECT active_provider_id FROM cli_tools WHERE id = 'grok-build'"), "NULL");
    // The mapping row is not kept either, so a failed write leaves the stored state as it was
    // before the switch.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM tool_provider_configs"), "0");
}

TEST_F(SwitchToolProvider, SwitchingBackLeavesBothRowsActive)
{
    ASSERT_TRUE(db::switch_tool_provider(database, "codex", "kimi", files.writer()));
    ASSERT_TRUE(db::switch_tool_provider(database, "codex", "qwen", files.writer()));
    // The pair of codex and kimi already has a row, which is reused: three switches leave two
    // rows.
    ASSERT_TRUE(db::switch_tool_provider(database, "codex", "kimi", files.writer()));
    // Switching away does not clear the flag of the provider left behind. Code that needs the
    // current provider must read active_provider_id, as active = 1 matches both rows.
    EXPECT_EQ(sql.rows("SELECT provider_id, active FROM tool_provider_configs ORDER BY provider_id"),
              (std::vector<std::vector<std::string>>{{"kimi", "1"}, {"qwen", "1"}}));
    EXPECT_EQ(cell("SELECT active_provider_id FROM cli_tools WHERE id = 'codex'"), "kimi");
}

}  // namespace
