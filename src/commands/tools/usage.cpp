// The usage alert commands.
#include "commands/tools/tool_config_commands.h"

#include "core/json.h"
#include "db/tools/token_usage.h"

namespace orvane::commands {

Result<ordered_json> save_usage_alert(Context& context, const json& args)
{
    // All four arguments are converted before the call begins, so a missing key or a value of the
    // wrong type throws with the stored alert untouched.
    TRY(db::upsert_usage_alert(*context.db, args.at("toolId").get<std::string>(),
                               args.at("thresholdPercent").get<std::int32_t>(),
                               args.at("monthlyLimitTokens").get<std::int64_t>(), args.at("enabled").get<bool>()));
    return ordered_json(nullptr);
}

Result<ordered_json> get_usage_alerts(Context& context, const json&)
{
    return ordered_json(TRY(db::list_usage_alerts(*context.db)));
}

Result<ordered_json> delete_usage_alert(Context& context, const json& args)
{
    // A database error leaves through TRY, so null is answered only after the removal call has
    // succeeded.
    TRY(db::remove_usage_alert(*context.db, args.at("toolId").get<std::string>()));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
