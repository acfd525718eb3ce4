// The managed tool row commands.
#include "commands/tools/db_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "db/tools/cli_tools.h"
#include "db/tools/tool_api_config.h"
#include "tools/config/tool_api_forms.h"

namespace orvane::commands {

// Each row with "api_form": the wire form the tool speaks to a provider (tools/config/tool_api_forms.h),
// null for a tool that takes any provider's address.
Result<ordered_json> get_cli_tools(db::Database& database, const json&)
{
    ordered_json rows = ordered_json::array();
    for (const auto& tool : TRY(db::list_cli_tools(database))) {
        ordered_json row = tool;
        const auto form = tools::tool_api_form(tool.id);
        row["api_form"] = form ? ordered_json(std::string(*form)) : ordered_json(nullptr);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<ordered_json> get_active_provider_for_tool(db::Database& database, const json& args)
{
    const auto provider_id = TRY(db::active_provider_of_tool(database, text_argument(args, "toolId")));
    return provider_id ? ordered_json(*provider_id) : ordered_json(nullptr);
}

// The chat's provider for a tool with no file to switch (not installed): stored, no file written.
Result<ordered_json> set_chat_provider(db::Database& database, const json& args)
{
    TRY(db::set_chat_provider(database, text_argument(args, "toolId"), text_argument(args, "providerId")));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
