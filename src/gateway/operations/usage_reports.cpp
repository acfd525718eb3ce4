/*
 * Reads token sums from the database and shapes them into JSON. The daily series takes its tool
 * from the caller and passes a failed query on as an error. The other reports walk report_tools
 * and deal with a failed query on the spot, so one tool cannot spoil the rest.
 */
#include "gateway/operations/usage_reports.h"

#include "core/json.h"
#include "db/tools/token_usage.h"

#include <array>
#include <limits>

namespace orvane::gateway {

namespace {

// The managed tools the reports walk, in their order.
constexpr std::array<const char*, 10> report_tools = {"claude-code", "claude-desktop", "codex",      "gemini-cli",
                                                      "opencode",    "openclaw",       "rederi-agent", "grok-build",
                                                      "qoder-cli",   "deepseek-cli"};

}  // namespace

Result<ordered_json> daily_usage(const db::Database& database, const std::string& tool_id, std::optional<std::uint64_t> requested_days)
{
    const std::uint64_t days = requested_days.value_or(7);
    // The query takes a signed count. A value above 2^63 - 1 would turn negative in the cast
    // below, so it is refused first.
    if (days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail("out of range integral type conversion attempted");
    const auto series = TRY(db::token_usage_daily(database, tool_id,
                                                  static_cast<std::int64_t>(days)));
    ordered_json out = ordered_json::array();
    for (const auto& day : series)
        out.push_back(ordered_json::array({day.day, day.input, day.output}));
    return out;
}

ordered_json total_usage(const db::Database& database)
{
    db::TokenUsageSummary summary;
    for (const char* tool : report_tools) {
        const auto sums = db::token_usage_for_tool(database, tool);
        // A skipped tool adds to neither the sums nor the count. Two tools with 100/20 and 50/5
        // tokens and the rest at total 0 give 150, 25 and a tool_count of 2.
        if (!sums || sums->total <= 0)
            continue;
        summary.total_input_tokens += sums->input;
        summary.total_output_tokens += sums->output;
        ++summary.tool_count;
    }
    return ordered_json(summary);
}

ordered_json usage_stats(const db::Database& database)
{
    ordered_json out = ordered_json::array();
    for (const char* tool : report_tools) {
        db::ToolUsageStats stats;
        stats.tool_id = tool;
        // The id serves as the name too; no separate display name is looked up.
        stats.tool_name = tool;
        if (const auto sums = db::token_usage_for_tool(database, tool)) {
            // Means that tokens were recorded: a query that works but totals 0 still gives false.
            stats.supported = sums->total > 0;
            stats.total_input_tokens = sums->input;
            stats.total_output_tokens = sums->output;
        }
        out.push_back(stats);
    }
    return out;
}

ordered_json cost_breakdown(const db::Database& database)
{
    ordered_json out = ordered_json::array();
    for (const char* tool : report_tools) {
        const auto models = db::token_usage_by_model(database, tool);
        if (!models)
            continue;
        // Rows go into one flat array in the query's order, so each row carries its tool_id.
        for (const auto& model : *models) {
            ordered_json row;
            row["tool_id"] = tool;
            row["model"] = model.model;
            row["input_tokens"] = model.input;
            row["output_tokens"] = model.output;
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace orvane::gateway
