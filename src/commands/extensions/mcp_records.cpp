// The MCP server record commands: the servers, their links to managed tools, the overview, and the
// servers written into a tool's own configuration file.
#include "commands/extensions/mcp_record_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "mcp/connection_pool.h"
#include "mcp/launch.h"
#include "mcp/registry.h"
#include "mcp/server_process.h"
#include "tools/config/mcp_list_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane::commands {

namespace {

db::Enabled enabled(const json& args)
{
    return args.at("enabled").get<bool>() ? db::Enabled::Yes : db::Enabled::No;
}

db::McpServerSettings server_settings(const json& args)
{
    return {.name = text_argument(args, "name"),
            .transport = text_argument(args, "transport"),
            .command = optional_text_argument(args, "command"),
            .args = optional_text_argument(args, "args"),
            .url = optional_text_argument(args, "url"),
            .env = optional_text_argument(args, "env"),
            .headers = optional_text_argument(args, "headers")};
}

// A server added or changed installs its package afresh, not after the pause of a failure before.
void forget_install_failure(const Context& context, const std::string& id)
{
    if (auto row = db::load_mcp_server(*context.db, id); row && *row)
        if (auto package = mcp::npm_package_of(**row))
            mcp::forget_npm_install_failure(*package);
}

}  // namespace

Result<ordered_json> add_mcp_server(Context& context, const json& args)
{
    const std::string id = text_argument(args, "id");
    TRY(db::insert_mcp_server(*context.db, id, server_settings(args)));
    forget_install_failure(context, id);
    return ordered_json(nullptr);
}

Result<ordered_json> update_mcp_server(Context& context, const json& args)
{
    const std::string id = text_argument(args, "id");
    forget_install_failure(context, id);
    TRY(db::modify_mcp_server(*context.db, id, server_settings(args), enabled(args)));
    forget_install_failure(context, id);
    // The tools listed under the old command or address are no longer known to be its tools.
    if (context.mcp)
        context.mcp->forget(id);
    // A disabled server, or one whose command or address changed, ends its kept connection now.
    if (auto row = db::load_mcp_server(*context.db, id); row && *row)
        mcp::McpConnectionPool::shared().close_if_changed(**row);
    return ordered_json(nullptr);
}

Result<ordered_json> delete_mcp_server(Context& context, const json& args)
{
    const std::string id = text_argument(args, "id");
    auto& processes = mcp::McpProcessTable::shared();
    auto started = processes.find(id);
    if (!started)
        if (auto row = db::load_mcp_server(*context.db, id); row && *row && (*row)->running)
            started = (*row)->pid;
    TRY(db::remove_mcp_server(*context.db, id));
    // A deleted server neither keeps running nor keeps its tools in the dialog's count.
    processes.erase(id);
    if (started)
        (void)mcp::kill_process_by_pid(id, *started);
    if (context.mcp)
        context.mcp->forget(id);
    mcp::McpConnectionPool::shared().close(id);
    return ordered_json(nullptr);
}

Result<ordered_json> get_mcp_server(Context& context, const json& args)
{
    const auto server = TRY(db::load_mcp_server(*context.db, text_argument(args, "id")));
    return server ? ordered_json(*server) : ordered_json(nullptr);
}

Result<ordered_json> get_mcp_servers(Context& context, const json&)
{
    return ordered_json(TRY(db::list_mcp_servers(*context.db)));
}

Result<ordered_json> get_mcp_server_tools(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_mcp_server_tool_links(*context.db, text_argument(args, "mcpServerId"))));
}

Result<ordered_json> get_tool_mcp_servers(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_tool_mcp_servers(*context.db, text_argument(args, "toolId"))));
}

Result<ordered_json> toggle_mcp_server_tool(Context& context, const json& args)
{
    TRY(db::upsert_mcp_server_tool_link(*context.db, text_argument(args, "mcpServerId"), text_argument(args, "toolId"), enabled(args)));
    return ordered_json(nullptr);
}

Result<ordered_json> get_mcp_topology(Context& context, const json&)
{
    // Converting keeps the sorted order in which the overview's objects were built.
    return ordered_json(TRY(db::build_mcp_topology(*context.db)));
}

// Null, or what the page must tell the user: where the files were copied before the sync changed
// what it did not write or what the user had edited, and which servers went without an env or
// headers that does not open here.
Result<ordered_json> sync_mcp_config(Context& context, const json& args)
{
    const std::string tool_id = text_argument(args, "toolId");
    const auto servers = TRY(db::list_tool_mcp_servers(*context.db, tool_id));
    auto notes = TRY(tools::write_tool_mcp_config(tool_id, servers));
    for (const auto& server : servers)
        if (server.sealed_note)
            notes.push_back(fmt::format("「{}」同步时未写入无法解开的值：{}", server.name, *server.sealed_note));
    if (notes.empty())
        return ordered_json(nullptr);
    return ordered_json(fmt::format("{}", fmt::join(notes, "；")));
}

Result<ordered_json> read_mcp_config(Context&, const json& args)
{
    return ordered_json(TRY(tools::read_mcp_config(text_argument(args, "toolId"))));
}

}  // namespace orvane::commands
