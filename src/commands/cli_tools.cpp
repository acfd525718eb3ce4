// The managed tool row commands.
#include "commands/db_commands.h"

#include "core/json.h"
#include "db/cli_tools.h"

#include <fmt/format.h>

namespace orvane::commands {

Result<ordered_json> get_cli_tools(db::Database& database, const json&)
{
    return ordered_json(TRY(db::list_cli_tools(database)));
}

Result<ordered_json> get_active_provider_for_tool(db::Database& database, const json& args)
{
    const auto tool_id = args.find("toolId");
    // Tests the key before reading it, so a missing `toolId` and one that is not a string, such as
    // null or 5, give the same error text instead of a JSON exception.
    if (tool_id == args.end() || !tool_id->is_string())
        return fail("invalid args `toolId` for command `get_active_provider_for_tool`: command "
                    "get_active_provider_for_tool missing required key toolId");
    const auto provider_id = TRY(db::active_provider_of_tool(database, tool_id->get<std::string>()));
    // A tool with no active provider is a normal answer, null; only a failed lookup is an error.
    return provider_id ? ordered_json(*provider_id) : ordered_json(nullptr);
}

}  // namespace orvane::commands
