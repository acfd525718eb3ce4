/*
 * Turns page arguments into calls on the skill use log in the database, filling in defaults where
 * the page sends none; a database error becomes the command's error through TRY.
 */
#include "commands/extensions/skill_commands.h"

#include "core/json.h"
#include "db/agent/skill_invoke_log.h"
#include "skills/library/installed_skills.h"

namespace orvane::commands {

Result<ordered_json> log_skill_invoke(Context& context, const json& args)
{
    return ordered_json(TRY(skills::record_skill_use(*context.db, text_argument(args, "toolId"),
                                                     text_argument(args, "skillSlug"),
                                                     text_argument(args, "skillName"))));
}

Result<ordered_json> get_recent_skill_invokes(Context& context, const json& args)
{
    const auto& limit = args.at("limit");
    // The limit key must be present, since at() throws without it; null stands for 50 rows.
    const auto rows = TRY(db::list_recent_skill_invokes(*context.db, limit.is_null() ? 50u : limit.get<std::uint32_t>()));
    return ordered_json(rows);
}

Result<ordered_json> dedup_skill_invoke_log(Context& context, const json& args)
{
    // With no windowSecs given the window is 5, so pruning still runs.
    return ordered_json(TRY(db::prune_recent_skill_invokes(*context.db, optional_i64_argument(args, "windowSecs").value_or(5))));
}

Result<ordered_json> dedup_skill_invoke_log_all(Context& context, const json&)
{
    return ordered_json(TRY(db::prune_skill_invoke_log(*context.db)));
}

}  // namespace orvane::commands
