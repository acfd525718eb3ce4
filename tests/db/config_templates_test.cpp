/*
 * Tests storing, listing, changing and applying config templates, which map a tool id to a
 * provider id. The tests call the db functions on an application database in a temporary home and
 * use a second, raw SQL connection to the same file to plant rows or read what was stored.
 * Applying goes through a writer callback from the test, so its effect shows both in the writer's
 * calls and in the cli_tools rows.
 */
#include "db/tools/config_templates.h"

#include "core/json.h"
#include "db/store/database.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace {

namespace db = orvane::db;
using orvane::ordered_json;
using orvane::Result;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

class ConfigTemplates : public ::testing::Test {
protected:
    // The order of these members matters: the home must exist before the database is opened in it,
    // and the database must have made the file before sql opens it.
    TempHome home;
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};
};

TEST_F(ConfigTemplates, SavedTemplateComesBackAsStored)
{
    const auto saved = db::insert_config_template(database, "工作", "说明", {{"codex", "deepseek"}}).value();
    EXPECT_TRUE(RE2::FullMatch(saved.id, R"(tpl_\d+)")) << saved.id;
    EXPECT_EQ(saved.created_at, saved.updated_at);
    // The id and the time stamps differ on each run, so the expected text is built around them;
    // comparing the whole dump also pins the order of the keys.
    EXPECT_EQ(ordered_json(saved).dump(),
              R"({"id":")" + saved.id + R"(","name":"工作","description":"说明","tool_provider_map":{"codex":"deepseek"},)" +
                  R"("created_at":")" + saved.created_at + R"(","updated_at":")" + saved.updated_at + R"("})");
    EXPECT_EQ(sql.rows("SELECT tool_provider_map FROM config_templates").at(0).at(0), R"({"codex":"deepseek"})");

    const auto empty = db::insert_config_template(database, "空", "", {}).value();
    EXPECT_TRUE(empty.tool_provider_map.empty());
}

TEST_F(ConfigTemplates, UpdatedTemplateListsFirstAndUnknownIdsChangeNothing)
{
    const auto first = db::insert_config_template(database, "a", "", {}).value();
    const auto second = db::insert_config_template(database, "b", "", {}).value();
    // Stamps of rows made moments apart could tie. With first at 2020 and second at 2021, only a
    // stamp renewed by the change can put first ahead.
    sql.exec("UPDATE config_templates SET updated_at = '2020-01-01 00:00:00'");
    sql.exec("UPDATE config_templates SET updated_at = '2021-01-01 00:00:00' WHERE id = '" + second.id + "'");
    ASSERT_TRUE(db::modify_config_template(database, first.id, "a2", "d", {{"codex", "kimi"}}));

    const auto listed = db::list_config_templates(database).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, first.id);
    EXPECT_EQ(listed[0].name, "a2");
    EXPECT_EQ(listed[0].tool_provider_map, (std::map<std::string, std::string>{{"codex", "kimi"}}));
    EXPECT_EQ(listed[1].id, second.id);

    // An unknown id counts as success, so the row count has to show that nothing was added or
    // removed.
    EXPECT_TRUE(db::modify_config_template(database, "tpl_0", "x", "", {}));
    EXPECT_TRUE(db::remove_config_template(database, "tpl_0"));
    EXPECT_EQ(db::list_config_templates(database).value().size(), 2u);
    ASSERT_TRUE(db::remove_config_template(database, second.id));
    EXPECT_EQ(db::list_config_templates(database).value().size(), 1u);
}

TEST_F(ConfigTemplates, MapThatIsNotAnObjectOfTextsReadsEmpty)
{
    // One map is an array, one has a number as its value and one does not parse; the list call
    // must still return three rows.
    sql.exec("INSERT INTO config_templates (id, name, tool_provider_map) VALUES "
             "('tpl_1', 'list', '[1]'), ('tpl_2', 'number', '{\"codex\":1}'), ('tpl_3', 'broken', '{')");
    const auto templates = db::list_config_templates(database).value();
    ASSERT_EQ(templates.size(), 3u);
    for (const auto& listed : templates)
        EXPECT_TRUE(listed.tool_provider_map.empty()) << listed.name;
}

TEST_F(ConfigTemplates, TakeRecordWithKeyFindsTheExactId)
{
    std::vector<db::ConfigTemplate> templates(3);
    templates[0].id = "tpl_1";
    templates[1].id = "tpl_2";
    templates[2].id = "tpl_3";
    EXPECT_EQ(db::take_record_with_key(templates, "tpl_3").value().id, "tpl_3");
    EXPECT_EQ(db::take_record_with_key(templates, "TPL_3"), std::nullopt);
    EXPECT_EQ(db::take_record_with_key({}, "tpl_1"), std::nullopt);
}

// Applying switches each assigned tool; a switch that fails (unknown provider, no writer for the
// tool) is skipped, changes nothing, and only the count shows it.
TEST_F(ConfigTemplates, ApplySkipsFailedSwitchesAndCountsTheRest)
{
    std::vector<std::string> written;
    const db::ToolConfigWriter writer = [&](std::string_view tool_id, const db::SwitchedProvider&) -> Result<> {
        // Two switches fail at different points: gemini-cli on its provider "gone", before the
        // writer is called, and grok-build inside the writer. That leaves 2 of the 4 assignments.
        if (tool_id == "grok-build")
            return orvane::fail("未知工具: grok-build");
        written.emplace_back(tool_id);
        return {};
    };
    const auto chosen = db::insert_config_template(
        database, "t", "",
        {{"codex", "deepseek"}, {"opencode", "kimi"}, {"gemini-cli", "gone"}, {"grok-build", "qwen"}})
                            .value();

    EXPECT_EQ(db::apply_config_template(database, chosen.id, writer).value(), 2u);
    EXPECT_EQ(written, (std::vector<std::string>{"codex", "opencode"}));
    // COALESCE shows a NULL provider as '-', so the grok-build row proves that a writer's failure
    // leaves no new provider behind in the table.
    EXPECT_EQ(sql.rows("SELECT id, COALESCE(active_provider_id, '-') FROM cli_tools "
                       "WHERE id IN ('codex', 'opencode', 'gemini-cli', 'grok-build') ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"codex", "deepseek"}, {"gemini-cli", "-"}, {"grok-build", "-"}, {"opencode", "kimi"}}));

    // A template without assignments succeeds with a count of 0, whereas an unknown template id is
    // an error.
    const auto empty = db::insert_config_template(database, "e", "", {}).value();
    EXPECT_EQ(db::apply_config_template(database, empty.id, writer).value(), 0u);
    const auto unknown = db::apply_config_template(database, "tpl_0", writer);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text, "template not found");
}

}  // namespace
