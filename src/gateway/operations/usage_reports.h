// The token usage reports: per UTC day for one tool, the grand total, one row per managed tool, and
// the split by tool and model. Token counts only: the page prices them itself. The managed tools
// are walked in a fixed order; rows of other tool ids count only in the daily series asked for them.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::gateway {

// [[day, input, output]] for the rows of the last `days` (none: 7) × 24 hours, oldest day first;
// fails with the query's text.
Result<ordered_json> daily_usage(const db::Database& database, const std::string& tool_id,
                                 std::optional<std::uint64_t> days);
// {total_input_tokens, total_output_tokens, tool_count} over the tools whose total is above 0; a
// failed query leaves its tool out.
ordered_json total_usage(const db::Database& database);
// Ten ToolUsageStats, one per managed tool; a failed query gives zeros and `supported` false.
ordered_json usage_stats(const db::Database& database);
// [{tool_id, model, input_tokens, output_tokens}], tool by tool, each tool's largest model first.
ordered_json cost_breakdown(const db::Database& database);

}  // namespace orvane::gateway
