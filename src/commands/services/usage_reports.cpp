// The usage report commands; the work is the gateway subsystem's.
#include "commands/services/gateway_commands.h"

#include "core/json.h"
#include "gateway/operations/usage_reports.h"

namespace orvane::commands {

// `args.at` throws on an absent key, so "days" has to be in the object even when it is null. Null
// becomes nullopt, and a number such as 7 is passed on as an unsigned 64-bit value.
Result<ordered_json> get_daily_usage(Context& context, const json& args)
{
    const auto& days = args.at("days");
    return gateway::daily_usage(*context.db, args.at("toolId").get<std::string>(),
                                days.is_null() ? std::nullopt : std::optional(days.get<std::uint64_t>()));
}

// Takes nothing from the arguments; the parameter stays unnamed and is there for the common
// command signature.
Result<ordered_json> get_total_usage(Context& context, const json&) { return gateway::total_usage(*context.db); }

Result<ordered_json> get_usage_stats(Context& context, const json&) { return gateway::usage_stats(*context.db); }

Result<ordered_json> get_cost_breakdown(Context& context, const json&)
{
    return gateway::cost_breakdown(*context.db);
}

}  // namespace orvane::commands
