// Bodies of the MCP server record commands and of the configuration transfer commands. Each takes
// the page's camelCase argument object, already checked by the command frame, and answers the JSON
// result (null for none) or the operation's error text unchanged. Command thread.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

// mcp_records.cpp
Result<ordered_json> add_mcp_server(Context& context, const json& args);     // id, name, transport, command?, args?, url?, env?, headers?
Result<ordered_json> update_mcp_server(Context& context, const json& args);  // the same and enabled
Result<ordered_json> delete_mcp_server(Context& context, const json& args);  // id
Result<ordered_json> get_mcp_server(Context& context, const json& args);     // id → McpServer or null
Result<ordered_json> get_mcp_servers(Context& context, const json& args);    // → [McpServer], oldest first
Result<ordered_json> get_mcp_server_tools(Context& context, const json& args);  // mcpServerId → [McpServerToolLink]
Result<ordered_json> get_tool_mcp_servers(Context& context, const json& args);  // toolId → [McpServer]
Result<ordered_json> toggle_mcp_server_tool(Context& context, const json& args);  // mcpServerId, toolId, enabled
Result<ordered_json> get_mcp_topology(Context& context, const json& args);       // → McpTopology
Result<ordered_json> sync_mcp_config(Context& context, const json& args);  // toolId: writes the tool's MCP lists → null or notes
Result<ordered_json> read_mcp_config(Context& context, const json& args);  // toolId → the file's "mcpServers"

// settings_transfer.cpp
Result<ordered_json> export_all_configs(Context& context, const json& args);  // → the backup as indented text
Result<ordered_json> import_all_configs(Context& context, const json& args);  // data, merge → the summary

}  // namespace orvane::commands
