// The usage reports over token_usage_log rows with fixed times, in a real database file.
#include "gateway/operations/usage_reports.h"

#include "core/json.h"
#include "db/raw_sql.h"
#include "db/store/database.h"
#include "support/temp_home.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>

namespace orvane::gateway {
namespace {

class UsageReports : public ::testing::Test {
protected:
    UsageReports()
    {
        std::filesystem::create_directories(home.app_data());
        database.emplace(db::Database::open_path(file).value());
        raw.emplace(file);
    }
    // A row stamped `hours_ago` hours before now; `model` "NULL" stores NULL.
    void row(const std::string& tool, const std::string& model, int input, int output, int hours_ago)
    {
        const std::int64_t stamp = now - std::int64_t(hours_ago) * 3600;
        stamps.emplace_back(tool, stamp, input, output);
        const std::string model_sql = model == "NULL" ? "NULL" : "'" + model + "'";
        raw->exec(fmt::format("INSERT INTO token_usage_log (tool_id, session_id, model, input_tokens, output_tokens, "
                             "total_tokens, created_at) VALUES ('{}', 's', {}, {}, {}, {}, {})",
                             tool, model_sql, input, output, input + output, stamp));
    }
    // What the daily series of `tool` over `days` should be, from the stamps.
    ordered_json expected_days(const std::string& tool, int days) const
    {
        std::map<std::string, std::pair<int, int>> sums;
        for (const auto& [row_tool, stamp, input, output] : stamps) {
            if (row_tool != tool || stamp < now - std::int64_t(days) * 86400)
                continue;
            const auto day = fmt::format("{:%Y-%m-%d}", fmt::gmtime(static_cast<std::time_t>(stamp)));
            sums[day].first += input;
            sums[day].second += output;
        }
        ordered_json out = ordered_json::array();
        for (const auto& [day, pair] : sums)
            out.push_back(ordered_json::array({day, pair.first, pair.second}));
        return out;
    }

    testing::TempHome home;
    std::filesystem::path file = home.app_data() / "tarnwell.db";
    std::optional<db::Database> database;
    std::optional<testing::RawSql> raw;
    std::int64_t now = std::time(nullptr);
    std::vector<std::tuple<std::string, std::int64_t, int, int>> stamps;
};

TEST_F(UsageReports, AnEmptyLogGivesZerosEverywhere)
{
    EXPECT_EQ(dump_json(daily_usage(*database, "claude-code", std::nullopt).value()), "[]");
    EXPECT_EQ(dump_json(total_usage(*database)), R"({"total_input_tokens":0,"total_output_tokens":0,"tool_count":0})");
    const auto stats = usage_stats(*database);
    ASSERT_EQ(stats.size(), 10u);
    EXPECT_EQ(stats[5]["tool_id"], "openclaw");
    EXPECT_EQ(stats[9]["tool_id"], "deepseek-cli");
    EXPECT_EQ(dump_json(stats[0]), R"({"tool_id":"claude-code","tool_name":"claude-code","supported":false,)"
                                   R"("total_sessions":0,"total_input_tokens":0,"total_output_tokens":0,)"
                                   R"("total_cache_read_tokens":0,"total_cache_creation_tokens":0,"daily":[]})");
    EXPECT_EQ(dump_json(cost_breakdown(*database)), "[]");
}

TEST_F(UsageReports, ReportsPerDayToolAndModel)
{
    row("claude-code", "m-big", 100, 50, 1);
    row("claude-code", "m-small", 10, 5, 2);
    row("claude-code", "", 1, 1, 3);
    row("claude-code", "NULL", 2, 2, 30);
    row("claude-code", "m-small", 7, 7, 24 * 8);  // older than the default week
    row("codex", "m0", 0, 0, 1);                  // only zeros: listed, not counted
    row("gemini-cli", "m-g", 3, 4, 5);
    row("other-tool", "m-x", 1000, 1000, 1);      // not a managed tool

    EXPECT_EQ(daily_usage(*database, "claude-code", std::nullopt).value(), expected_days("claude-code", 7));
    EXPECT_EQ(daily_usage(*database, "claude-code", 30).value(), expected_days("claude-code", 30));
    EXPECT_EQ(daily_usage(*database, "other-tool", 7).value(), expected_days("other-tool", 7));
    EXPECT_EQ(dump_json(daily_usage(*database, "claude-code", 0).value()), "[]");
    EXPECT_FALSE(daily_usage(*database, "claude-code", std::uint64_t(1) << 63));

    EXPECT_EQ(dump_json(total_usage(*database)),
              R"({"total_input_tokens":123,"total_output_tokens":69,"tool_count":2})");
    const auto stats = usage_stats(*database);
    EXPECT_EQ(stats[0]["total_input_tokens"], 120);
    EXPECT_EQ(stats[0]["supported"], true);
    EXPECT_EQ(stats[2]["tool_id"], "codex");
    EXPECT_EQ(stats[2]["supported"], false);
    EXPECT_EQ(dump_json(cost_breakdown(*database)),
              R"([{"tool_id":"claude-code","model":"m-big","input_tokens":100,"output_tokens":50},)"
              R"({"tool_id":"claude-code","model":"m-small","input_tokens":17,"output_tokens":12},)"
              R"({"tool_id":"codex","model":"m0","input_tokens":0,"output_tokens":0},)"
              R"({"tool_id":"gemini-cli","model":"m-g","input_tokens":3,"output_tokens":4}])");
}

}  // namespace
}  // namespace orvane::gateway
