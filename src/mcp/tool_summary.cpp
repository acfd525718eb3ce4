/*
 * Builds the two JSON objects the MCP dialog shows from the registry's tool definitions, tool
 * lists and errors. The summary groups tool names by server, asking the offered-name table first
 * and splitting the text where the table has no answer. The statuses merge the registry's tool and
 * error maps by server id.
 */
#include "mcp/tool_summary.h"

#include "core/json.h"
#include "mcp/discovery.h"
#include "mcp/registry.h"
#include "mcp/tool_names.h"

#include <set>

namespace orvane::mcp {

ordered_json summarize_discovered_mcp_tools(const McpRegistry& registry)
{
    const json definitions = collect_mcp_tool_defs(registry);
    std::map<std::string, std::vector<std::string>> servers;  // ascending byte order of ids
    for (const auto& definition : definitions) {
        if (!definition.is_object() || !definition.contains("function") || !definition["function"].is_object())
            continue;
        const auto& name = definition["function"].value("name", json());
        if (!name.is_string())
            continue;
        const std::string text = name.get<std::string>();
        // An offered name stands for its server and tool as they are, whatever it reads like.
        if (auto offered = offered_mcp_tool(text)) {
            servers[offered->server_id].push_back(offered->tool);
            continue;
        }
        if (text.size() < 5 || !text.starts_with("mcp__"))
            continue;
        // The first "__" after the prefix ends the id, so "mcp__a__b__c" gives server "a" and tool
        // "b__c".
        const auto rest = std::string_view(text).substr(5);
        const auto cut = rest.find("__");
        if (cut == std::string_view::npos)
            continue;
        servers[std::string(rest.substr(0, cut))].emplace_back(rest.substr(cut + 2));
    }
    ordered_json by_server = ordered_json::object();
    // ordered_json keeps insertion order, so walking the map hands its byte order of ids on to the
    // output.
    for (auto& [id, tools] : servers)
        by_server[id] = tools;
    return ordered_json{{"servers", std::move(by_server)}, {"total", definitions.size()}};
}

ordered_json mcp_tool_statuses(const McpRegistry& registry)
{
    const json definitions = collect_mcp_tool_defs(registry);
    const auto tools = registry.tools();
    const auto errors = registry.errors();
    // The union of both maps: a server that failed before listing tools still gets a row, and one
    // in both gets a single row.
    std::set<std::string> ids;
    for (const auto& [id, list] : tools)
        ids.insert(id);
    for (const auto& [id, text] : errors)
        ids.insert(id);
    ordered_json statuses = ordered_json::array();
    for (const auto& id : ids) {
        const auto listed = tools.find(id);
        const auto error = errors.find(id);
        // An id in the tool map counts as connected even with an empty list, and may carry an
        // error as well.
        statuses.push_back({{"connected", listed != tools.end()},
                            {"error", error != errors.end() ? ordered_json(error->second) : ordered_json(nullptr)},
                            {"server_id", id},
                            {"tool_count", listed != tools.end() ? listed->second.size() : 0}});
    }
    return ordered_json{{"count", definitions.size()}, {"servers", std::move(statuses)}, {"tools", definitions}};
}

}  // namespace orvane::mcp
