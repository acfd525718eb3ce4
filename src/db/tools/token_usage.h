// Token usage per recorded chat turn (`token_usage_log`) and the per-tool usage alert settings
// (`usage_alerts`), with the records in which usage leaves the backend. Any thread; each operation
// takes the database lock for its whole run. Sums of no rows are 0.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

// One row of usage_alerts; JSON members in field order.
struct UsageAlert {
    std::string tool_id;
    std::int32_t threshold_percent = 80;
    std::int64_t monthly_limit_tokens = 0;
    bool enabled = true;  // any stored non-zero integer
    std::string created_at;
    std::string updated_at;
};
void to_json(ordered_json& out, const UsageAlert& alert);

struct DailyUsage {
    std::string date;
    std::int64_t sessions = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};
void to_json(ordered_json& out, const DailyUsage& day);

struct ToolUsageStats {
    std::string tool_id;
    std::string tool_name;
    bool supported = false;
    std::int64_t total_sessions = 0;
    std::int64_t total_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_cache_read_tokens = 0;
    std::int64_t total_cache_creation_tokens = 0;
    std::vector<DailyUsage> daily;
};
void to_json(ordered_json& out, const ToolUsageStats& stats);

struct TokenUsageSummary {
    std::int64_t total_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t tool_count = 0;
};
void to_json(ordered_json& out, const TokenUsageSummary& summary);

struct TokenSums {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t total = 0;
};

struct ModelTokens {
    std::string model;
    std::int64_t input = 0;
    std::int64_t output = 0;
};

struct DayTokens {
    std::string day;  // UTC, "YYYY-MM-DD"
    std::int64_t input = 0;
    std::int64_t output = 0;
};

struct ToolTotal {
    std::string tool_id;
    std::int64_t total = 0;
};

struct UsageTotals {
    TokenSums sums;
    std::vector<ToolTotal> per_tool;  // largest total first
};

// Records one turn; created_at is the current Unix second. The caller computes the total.
Result<> insert_token_usage(const Database& database, std::string_view tool_id, std::string_view session_id,
                            std::string_view model, std::int64_t input_tokens, std::int64_t output_tokens,
                            std::int64_t total_tokens);

// The tool's sums over all its rows.
Result<TokenSums> token_usage_for_tool(const Database& database, std::string_view tool_id);

// Per model of the tool (rows with a NULL or empty model left out), largest summed total first.
Result<std::vector<ModelTokens>> token_usage_by_model(const Database& database, std::string_view tool_id);

// Per UTC day of the tool's rows from `days` × 24 hours before now on (not from midnight), by
// ascending day.
Result<std::vector<DayTokens>> token_usage_daily(const Database& database, std::string_view tool_id,
                                                 std::int64_t days);

// The sums over the whole table and the total per tool, read under one lock so they agree.
Result<UsageTotals> token_usage_totals(const Database& database);

// Every alert by ascending tool id.
Result<std::vector<UsageAlert>> list_usage_alerts(const Database& database);

// Creates the tool's alert, or replaces its three values and renews updated_at (created_at stays).
// Values are stored as given, out of any sensible range too.
Result<> upsert_usage_alert(const Database& database, std::string_view tool_id, std::int32_t threshold_percent,
                            std::int64_t monthly_limit_tokens, bool enabled);

// Deletes the tool's alert; an unknown tool changes nothing.
Result<> remove_usage_alert(const Database& database, std::string_view tool_id);

}  // namespace orvane::db
