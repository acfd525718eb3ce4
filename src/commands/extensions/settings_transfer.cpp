// The configuration transfer commands: the whole provider and MCP configuration out as one JSON
// text, and such a document (parsed by the page) back in.
#include "commands/extensions/mcp_record_commands.h"

#include "commands/tools/tool_config_commands.h"
#include "core/json.h"
#include "db/tools/config_backup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane::commands {

Result<ordered_json> export_all_configs(Context& context, const json&)
{
    return ordered_json(TRY(db::export_all_configs_json(*context.db)));
}

// The import's summary; the tools whose active provider it set are switched to it again, so their
// files hold it on this machine too, and the summary's message carries what that had to say.
Result<ordered_json> import_all_configs(Context& context, const json& args)
{
    const bool merge = args.at("merge").get<bool>();
    ordered_json summary = TRY(db::import_all_configs_json(*context.db, args.at("data"), merge));
    refresh_gateway_key(context);
    const auto notes = switch_tools_again(*context.db);
    if (!notes.empty() && summary.is_object() && summary.contains("message") && summary["message"].is_string())
        summary["message"] = fmt::format("{}；{}", summary["message"].get<std::string>(), fmt::join(notes, "；"));
    return summary;
}

}  // namespace orvane::commands
