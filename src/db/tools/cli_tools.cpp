/*
 * Reads `cli_tools` rows and turns a tool into a JSON object. Both queries run inside the callback
 * given to with_connection, where TRY ends the callback with the first failure, so a half-read
 * list is never returned.
 */
#include "db/tools/cli_tools.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"

namespace orvane::db {

void to_json(ordered_json& out, const CliTool& tool)
{
    // Drops whatever `out` held; members then keep the order they are assigned in.
    out = ordered_json::object();
    out["id"] = tool.id;
    out["name"] = tool.name;
    out["config_type"] = tool.config_type;
    out["config_path"] = tool.config_path;
    // Without a provider the member is still written, as null; both branches are ordered_json
    // because ?: needs one common type.
    out["active_provider_id"] = tool.active_provider_id ? ordered_json(*tool.active_provider_id) : ordered_json(nullptr);
    out["enabled"] = tool.enabled;
    out["description"] = tool.description;
}

Result<std::vector<CliTool>> list_cli_tools(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<CliTool>> {
        // Columns are read below by position, 0 to 6, so a change to this list must change those
        // indexes too.
        auto statement = TRY(connection.prepare(
            "SELECT id, name, config_type, config_path, active_provider_id, enabled, description FROM cli_tools "
            "ORDER BY id"));
        std::vector<CliTool> tools;
        while (TRY(statement.step())) {
            CliTool tool;
            tool.id = TRY(statement.text(0));
            tool.name = TRY(statement.text(1));
            tool.config_type = TRY(statement.text(2));
            tool.config_path = TRY(statement.text(3));
            tool.active_provider_id = TRY(statement.optional_text(4));
            tool.enabled = TRY(statement.flag(5));
            tool.description = TRY(statement.text(6));
            tools.push_back(std::move(tool));
        }
        return tools;
    });
}

Result<std::optional<std::string>> active_provider_of_tool(const Database& database, std::string_view tool_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
        auto statement = TRY(connection.prepare("SELECT active_provider_id FROM cli_tools WHERE id = ?1"));
        statement.bind(1, tool_id);
        // An unknown id ends here with the same empty result as a NULL column, so callers cannot
        // tell the two apart.
        if (!TRY(statement.step()))
            return std::optional<std::string>();
        return TRY(statement.optional_text(0));
    });
}

}  // namespace orvane::db
