// The configuration transfer commands: the whole provider and MCP configuration out as one JSON
// text, and such a document (parsed by the page) back in.
#include "commands/extensions/mcp_record_commands.h"

#include "core/json.h"
#include "db/tools/config_backup.h"

namespace orvane::commands {

Result<ordered_json> export_all_configs(Context& context, const json&)
{
    return ordered_json(TRY(db::export_all_configs_json(*context.db)));
}

// The import's summary; the tools whose active provider it set are switched to it again (followers
// of the change), so their files hold it on this machine too, and the summary's message carries what
// that had to say.
Result<ordered_json> import_all_configs(Context& context, const json& args)
{
    return ordered_json(TRY(db::import_all_configs_json(*context.db, args.at("data"), args.at("merge").get<bool>())));
}

}  // namespace orvane::commands
