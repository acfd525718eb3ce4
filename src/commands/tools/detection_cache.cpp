// The detection cache commands over the database's detection_cache store.
#include "commands/tools/tool_commands.h"

#include "core/json.h"
#include "db/tools/detection_cache.h"

namespace orvane::commands {

namespace {

// `results` as the page sends it: an array of [tool id, installed] pairs. Anything else is refused
// before any database work.
Result<std::vector<db::DetectionCacheEntry>> decode_results(const json& results)
{
    const auto refuse = [](const json& value, std::string_view expected) {
        return fail(invalid_args_text("results", "save_detection_cache", invalid_type_reason(value, expected)));
    };
    std::vector<db::DetectionCacheEntry> entries;
    for (const auto& pair : results) {
        if (!pair.is_array() || pair.size() != 2)
            return refuse(pair, "a tuple of size 2");
        if (!pair[0].is_string())
            return refuse(pair[0], "a string");
        if (!pair[1].is_boolean())
            return refuse(pair[1], "a boolean");
        entries.push_back({pair[0].get<std::string>(), pair[1].get<bool>()});
    }
    return entries;
}

}  // namespace

Result<ordered_json> has_detected_before(Context& context, const json&)
{
    return ordered_json(db::detection_cache_exists(*context.db));
}

Result<ordered_json> load_detection_cache(Context& context, const json&)
{
    ordered_json pairs = ordered_json::array();
    for (const auto& entry : TRY(db::list_detection_cache(*context.db)))
        pairs.push_back(ordered_json::array({entry.tool_id, entry.installed}));
    return pairs;
}

Result<ordered_json> save_detection_cache(Context& context, const json& args)
{
    const auto entries = TRY(decode_results(args.at("results")));
    TRY(db::upsert_detection_cache(*context.db, entries));
    return ordered_json(nullptr);
}

Result<ordered_json> clear_detection_cache(Context& context, const json&)
{
    TRY(db::clear_detection_cache_rows(*context.db));
    return ordered_json(nullptr);
}

// Reaches the database through the application's managed state, as start-up registered it.
Result<ordered_json> clear_all_cache(Context& context, const json& args)
{
    if (!context.db)
        return fail(state_missing_text("db", context.command));
    return clear_detection_cache(context, args);
}

}  // namespace orvane::commands
