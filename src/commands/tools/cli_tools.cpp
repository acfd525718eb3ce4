// The managed tool row commands.
#include "commands/tools/db_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "db/tools/cli_tools.h"

namespace orvane::commands {

Result<ordered_json> get_cli_tools(db::Database& database, const json&)
{
    return ordered_json(TRY(db::list_cli_tools(database)));
}

Result<ordered_json> get_active_provider_for_tool(db::Database& database, const json& args)
{
    const auto provider_id = TRY(db::active_provider_of_tool(database, text_argument(args, "toolId")));
    return provider_id ? ordered_json(*provider_id) : ordered_json(nullptr);
}

}  // namespace orvane::commands
