// The token_usage_log and usage_alerts queries.
#include "db/tools/token_usage.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <fmt/format.h>
#include <limits>

namespace orvane::db {

namespace {

// Reads column 0 of the query's first row. The callers pass aggregates without GROUP BY, which
// give one row even over an empty table, so expect_row is met there; a query that may return no
// row does not fit here.
Result<std::int64_t> sum_of(Connection& connection, std::string_view sql)
{
    auto statement = TRY(connection.prepare(sql));
    TRY(statement.expect_row());
    return statement.integer(0);
}

// Narrows a 64-bit column to 32 bits. A stored 3000000000 lies above the 32-bit maximum of
// 2147483647 and comes back as an error naming the column, not as a wrapped negative number.
Result<std::int32_t> integer32(const Statement& row, int column)
{
    const std::int64_t value = TRY(row.integer(column));
    // Both bounds are tested on the 64-bit value, because after the cast the lost bits could no
    // longer be noticed.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("Integral value out of range at index {}", column));
    return static_cast<std::int32_t>(value);
}

}  // namespace

void to_json(ordered_json& out, const UsageAlert& alert)
{
    // Starting from a fresh object drops whatever `out` held before. The members then appear in
    // the order they are assigned, so moving a line below changes the JSON text.
    out = ordered_json::object();
    out["tool_id"] = alert.tool_id;
    out["threshold_percent"] = alert.threshold_percent;
    out["monthly_limit_tokens"] = alert.monthly_limit_tokens;
    out["enabled"] = alert.enabled;
    out["created_at"] = alert.created_at;
    out["updated_at"] = alert.updated_at;
}

void to_json(ordered_json& out, const DailyUsage& day)
{
    out = ordered_json::object();
    out["date"] = day.date;
    out["sessions"] = day.sessions;
    out["input_tokens"] = day.input_tokens;
    out["output_tokens"] = day.output_tokens;
}

void to_json(ordered_json& out, const ToolUsageStats& stats)
{
    out = ordered_json::object();
    out["tool_id"] = stats.tool_id;
    out["tool_name"] = stats.tool_name;
    out["supported"] = stats.supported;
    out["total_sessions"] = stats.total_sessions;
    out["total_input_tokens"] = stats.total_input_tokens;
    out["total_output_tokens"] = stats.total_output_tokens;
    out["total_cache_read_tokens"] = stats.total_cache_read_tokens;
    out["total_cache_creation_tokens"] = stats.total_cache_creation_tokens;
    // Each element goes through the DailyUsage overload of to_json above; an empty vector becomes
    // an empty array, not null.
    out["daily"] = stats.daily;
}

void to_json(ordered_json& out, const TokenUsageSummary& summary)
{
    out = ordered_json::object();
    out["total_input_tokens"] = summary.total_input_tokens;
    out["total_output_tokens"] = summary.total_output_tokens;
    out["tool_count"] = summary.tool_count;
}

Result<> insert_token_usage(const Database& database, std::string_view tool_id, std::string_view session_id,
                            std::string_view model, std::int64_t input_tokens, std::int64_t output_tokens,
                            std::int64_t total_tokens)
{
    // TRY leaves the lambda, not the outer function, so the lambda names its Result type and
    // with_connection hands the error on.
    return database.with_connection([&](Connection& connection) -> Result<> {
        // created_at is missing from the column list, so the table itself fills it in. The total
        // is stored as given and not checked: 100, 20 and 150 go in unchanged, and later sums
        // count 150.
        auto statement = TRY(connection.prepare(
            "INSERT INTO token_usage_log (tool_id, session_id, model, input_tokens, output_tokens, total_tokens) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        statement.bind(1, tool_id).bind(2, session_id).bind(3, model);
        statement.bind(4, input_tokens).bind(5, output_tokens).bind(6, total_tokens);
        return statement.run();
    });
}

Result<TokenSums> token_usage_for_tool(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) -> Result<TokenSums> {
        // SUM over no rows is NULL, which COALESCE turns into 0, so a tool without rows gets three
        // zeros instead of an error. One statement reads all three sums, so they cover the same
        // rows.
        auto statement = TRY(connection.prepare(
            "SELECT COALESCE(SUM(input_tokens),0), COALESCE(SUM(output_tokens),0), COALESCE(SUM(total_tokens),0) "
            "FROM token_usage_log WHERE tool_id = ?1"));
        statement.bind(1, tool_id);
        TRY(statement.expect_row());
        return TokenSums{TRY(statement.integer(0)), TRY(statement.integer(1)), TRY(statement.integer(2))};
    });
}

Result<std::vector<ModelTokens>> token_usage_by_model(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<ModelTokens>> {
        // The order follows total_tokens, which is not returned: a model with input 10, output 5
        // and total 100 comes before one with 40, 20 and 60. As rows without a model are skipped,
        // these sums can add up to less than token_usage_for_tool reports.
        auto statement = TRY(connection.prepare(
            "SELECT COALESCE(model, ''), COALESCE(SUM(input_tokens),0), COALESCE(SUM(output_tokens),0)\n"
            "             FROM token_usage_log\n"
            "             WHERE tool_id = ?1 AND model IS NOT NULL AND model != ''\n"
            "             GROUP BY model ORDER BY SUM(total_tokens) DESC"));
        statement.bind(1, tool_id);
        std::vector<ModelTokens> rows;
        // A failing step or column read leaves the lambda at once, so the caller gets the complete
        // list or an error, never a partial list.
        while (TRY(statement.step()))
            rows.push_back({TRY(statement.text(0)), TRY(statement.integer(1)), TRY(statement.integer(2))});
        return rows;
    });
}

Result<std::vector<DayTokens>> token_usage_daily(const Database& database, std::string_view tool_id,
                                                 std::int64_t days)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<DayTokens>> {
        // With days = 7 the modifier becomes '-7 days'. Run at noon on 10 March, the cut falls at
        // noon on 3 March, so up to eight dates can come back, the first covering only its
        // afternoon. Dates without rows are absent, not zero.
        auto statement = TRY(connection.prepare(
            "SELECT date(created_at, 'unixepoch') as day,\n"
            "                    COALESCE(SUM(input_tokens),0),\n"
            "                    COALESCE(SUM(output_tokens),0)\n"
            "             FROM token_usage_log\n"
            "             WHERE tool_id = ?1 AND created_at >= strftime('%s','now','-' || ?2 || ' days')\n"
            "             GROUP BY day ORDER BY day ASC"));
        statement.bind(1, tool_id).bind(2, days);
        std::vector<DayTokens> rows;
        while (TRY(statement.step()))
            rows.push_back({TRY(statement.text(0)), TRY(statement.integer(1)), TRY(statement.integer(2))});
        return rows;
    });
}

Result<UsageTotals> token_usage_totals(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<UsageTotals> {
        // The total has its own column and need not equal input plus output.
        UsageTotals totals;
        totals.sums.input = TRY(sum_of(connection, "SELECT COALESCE(SUM(input_tokens),0) FROM token_usage_log"));
        totals.sums.output = TRY(sum_of(connection, "SELECT COALESCE(SUM(output_tokens),0) FROM token_usage_log"));
        totals.sums.total = TRY(sum_of(connection, "SELECT COALESCE(SUM(total_tokens),0) FROM token_usage_log"));
        // Grouping the same column as the sum above makes the per-tool totals add up to
        // sums.total. A tool with no logged rows has no entry.
        auto statement = TRY(connection.prepare("SELECT tool_id, COALESCE(SUM(total_tokens),0) FROM token_usage_log "
                                                "GROUP BY tool_id ORDER BY SUM(total_tokens) DESC"));
        while (TRY(statement.step()))
            totals.per_tool.push_back({TRY(statement.text(0)), TRY(statement.integer(1))});
        return totals;
    });
}

Result<std::vector<UsageAlert>> list_usage_alerts(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<UsageAlert>> {
        auto statement = TRY(connection.prepare("SELECT tool_id, threshold_percent, monthly_limit_tokens, enabled, "
                                                "created_at, updated_at FROM usage_alerts ORDER BY tool_id"));
        std::vector<UsageAlert> alerts;
        while (TRY(statement.step())) {
            UsageAlert alert;
            alert.tool_id = TRY(statement.text(0));
            // A single threshold outside 32 bits fails the whole listing, not just its row.
            alert.threshold_percent = TRY(integer32(statement, 1));
            alert.monthly_limit_tokens = TRY(statement.integer(2));
            alert.enabled = TRY(statement.integer(3)) != 0;
            alert.created_at = TRY(statement.text(4));
            alert.updated_at = TRY(statement.text(5));
            alerts.push_back(std::move(alert));
        }
        return alerts;
    });
}

Result<> upsert_usage_alert(const Database& database, std::string_view tool_id, std::int32_t threshold_percent,
                            std::int64_t monthly_limit_tokens, bool enabled)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // ON CONFLICT needs a unique key on tool_id. Updating in place keeps the row and its
        // created_at, which INSERT OR REPLACE would delete and fill anew. The numbered
        // placeholders serve both branches, so each value is bound once. updated_at is UTC date
        // text, unlike the Unix seconds in token_usage_log.
        auto statement = TRY(connection.prepare(
            "INSERT INTO usage_alerts (tool_id, threshold_percent, monthly_limit_tokens, enabled) "
            "VALUES (?1,?2,?3,?4) ON CONFLICT(tool_id) DO UPDATE SET threshold_percent=?2, "
            "monthly_limit_tokens=?3, enabled=?4, updated_at=datetime('now')"));
        // The flag is stored as 1 or 0, which list_usage_alerts turns back into a bool.
        statement.bind(1, tool_id).bind(2, threshold_percent).bind(3, monthly_limit_tokens).bind(4, enabled ? 1 : 0);
        return statement.run();
    });
}

Result<> remove_usage_alert(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // Only the alert setting goes; the tool's token_usage_log rows stay. A DELETE that matches
        // nothing still succeeds, so the result does not tell whether an alert existed.
        auto statement = TRY(connection.prepare("DELETE FROM usage_alerts WHERE tool_id=?1"));
        return statement.bind(1, tool_id).run();
    });
}

}  // namespace orvane::db
