/*
 * Checks the sums over logged token use, per tool, per model and per day, and the stored usage
 * alerts. Most turns are written by raw SQL with a chosen Unix second, because insert_token_usage
 * takes no time argument and the daily sums depend on it. Alerts are a separate table; their tests
 * look at which fields a second save keeps and which it renews.
 */
#include "db/tools/token_usage.h"

#include "core/json.h"
#include "core/time_id.h"
#include "db/store/database.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <ctime>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;
using orvane::ordered_json;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

class TokenUsage : public ::testing::Test {
protected:
    TempHome home;
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};

    // One turn recorded at a fixed Unix second.
    void turn_at(std::int64_t when, const char* tool_id, const char* model, int input, int output)
    {
        // A null model becomes SQL NULL and an empty one stays an empty string, two different ways
        // of having no model. Text goes into the statement unescaped, so arguments must not
        // contain a single quote.
        sql.exec(fmt::format("INSERT INTO token_usage_log (tool_id, session_id, model, input_tokens, output_tokens, "
                             "total_tokens, created_at) VALUES ('{}', 's', {}, {}, {}, {}, {})",
                             tool_id, model ? fmt::format("'{}'", model) : "NULL", input, output, input + output,
                             when));
    }
};

std::string utc_day(std::int64_t when)
{
    const std::time_t seconds = when;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

TEST_F(TokenUsage, SumsPerToolAndPerModel)
{
    ASSERT_TRUE(db::insert_token_usage(database, "codex", "s1", "gpt-4o", 10, 5, 15));
    turn_at(1000, "codex", "deepseek-chat", 100, 50);
    turn_at(2000, "codex", "deepseek-chat", 1, 1);
    turn_at(3000, "codex", nullptr, 7, 0);
    turn_at(4000, "codex", "", 3, 0);
    turn_at(5000, "opencode", "glm-4", 1000, 1000);

    const auto codex = db::token_usage_for_tool(database, "codex").value();
    // Input is 10 + 100 + 1 + 7 + 3 = 121 and output 5 + 50 + 1 = 56, with the turns lacking a
    // model included. By model, the 7 and 3 drop out, leaving 101 and 10.
    EXPECT_EQ((std::tuple{codex.input, codex.output, codex.total}), (std::tuple{121, 56, 177}));
    const auto none = db::token_usage_for_tool(database, "gemini-cli").value();
    EXPECT_EQ((std::tuple{none.input, none.output, none.total}), (std::tuple{0, 0, 0}));

    const auto models = db::token_usage_by_model(database, "codex").value();
    ASSERT_EQ(models.size(), 2u) << "rows without a model count for the tool only";
    EXPECT_EQ((std::tuple{models[0].model, models[0].input, models[0].output}), (std::tuple{"deepseek-chat", 101, 51}));
    EXPECT_EQ((std::tuple{models[1].model, models[1].input, models[1].output}), (std::tuple{"gpt-4o", 10, 5}));
    EXPECT_TRUE(db::token_usage_by_model(database, "gemini-cli").value().empty());

    const auto totals = db::token_usage_totals(database).value();
    EXPECT_EQ((std::tuple{totals.sums.input, totals.sums.output, totals.sums.total}), (std::tuple{1121, 1056, 2177}));
    ASSERT_EQ(totals.per_tool.size(), 2u);
    // The larger total comes first, 2000 for opencode before 177 for codex; by name codex would
    // lead.
    EXPECT_EQ(totals.per_tool[0].tool_id, "opencode");
    EXPECT_EQ(totals.per_tool[1].total, 177);
}

// Days are UTC dates; the window reaches back `days` × 24 hours from now, not to a midnight.
TEST_F(TokenUsage, DailySumsFromRowsWithFixedTimes)
{
    const std::int64_t now = orvane::unix_seconds();
    // Unix time has 86400 seconds in each day, so taking off the remainder gives the start of the
    // current UTC day.
    const std::int64_t midnight = now - now % 86400;
    const std::int64_t week = 7 * 86400;
    turn_at(now - week - 60, "codex", "m", 1000, 1000);  // just outside the window
    // The query reads its own, slightly later clock, so the 30 seconds are slack: the row stays
    // inside the window unless the test takes longer than that to get there.
    turn_at(now - week + 30, "codex", "m", 1, 2);        // just inside it
    turn_at(midnight - 86400 + 10, "codex", "m", 10, 20);
    turn_at(midnight - 1, "codex", "m", 100, 200);
    turn_at(midnight, "codex", "m", 5, 5);
    turn_at(midnight, "opencode", "m", 9, 9);

    const auto days = db::token_usage_daily(database, "codex", 7).value();
    // Days without use are left out, so there are three entries and not one per day. The two rows
    // of yesterday add up to 10 + 100 = 110 and 20 + 200 = 220, and today shows 5, not 14, because
    // the opencode turn is not counted.
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ((std::tuple{days[0].day, days[0].input, days[0].output}), (std::tuple{utc_day(now - week + 30), 1, 2}));
    EXPECT_EQ((std::tuple{days[1].day, days[1].input, days[1].output}), (std::tuple{utc_day(midnight - 1), 110, 220}));
    EXPECT_EQ((std::tuple{days[2].day, days[2].input, days[2].output}), (std::tuple{utc_day(midnight), 5, 5}));
    EXPECT_TRUE(db::token_usage_daily(database, "gemini-cli", 7).value().empty());
}

TEST_F(TokenUsage, AlertSavedTwiceKeepsOneRowWithTheFirstCreationTime)
{
    ASSERT_TRUE(db::upsert_usage_alert(database, "opencode", 80, 1000, true));
    ASSERT_TRUE(db::upsert_usage_alert(database, "codex", 150, -1, false));
    // Both rows get the same old times, so whatever differs afterwards was written by the second
    // save of codex: updated_at moves, created_at stays, and the opencode row is untouched.
    sql.exec("UPDATE usage_alerts SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
    ASSERT_TRUE(db::upsert_usage_alert(database, "codex", 90, 5000, true));

    const auto alerts = db::list_usage_alerts(database).value();
    ASSERT_EQ(alerts.size(), 2u);
    const ordered_json codex = alerts[0];
    EXPECT_TRUE(codex.dump().starts_with(
        R"({"tool_id":"codex","threshold_percent":90,"monthly_limit_tokens":5000,"enabled":true,"created_at":)"))
        << codex.dump();
    EXPECT_EQ(alerts[0].created_at, "2020-01-01 00:00:00");
    EXPECT_NE(alerts[0].updated_at, "2020-01-01 00:00:00");
    EXPECT_EQ(alerts[1].tool_id, "opencode");
    EXPECT_EQ(alerts[1].updated_at, "2020-01-01 00:00:00");

    sql.exec("UPDATE usage_alerts SET enabled = 2 WHERE tool_id = 'opencode'");
    // Here any doubt about 2 is settled the other way than for providers and tools: an alert with
    // enabled = 2 counts as enabled.
    EXPECT_TRUE(db::list_usage_alerts(database).value()[1].enabled);
    ASSERT_TRUE(db::remove_usage_alert(database, "gemini-cli"));
    ASSERT_TRUE(db::remove_usage_alert(database, "codex"));
    EXPECT_EQ(db::list_usage_alerts(database).value().size(), 1u);
}

// A threshold above 100 percent and a negative limit are neither refused nor clamped, so code that
// reads alerts has to cope with such values.
TEST_F(TokenUsage, OutOfRangeValuesAreStoredAsGiven)
{
    ASSERT_TRUE(db::upsert_usage_alert(database, "codex", 150, -1, true));
    const auto alert = db::list_usage_alerts(database).value().at(0);
    EXPECT_EQ(alert.threshold_percent, 150);
    EXPECT_EQ(alert.monthly_limit_tokens, -1);
}

}  // namespace
