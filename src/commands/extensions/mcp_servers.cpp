// The MCP dialog's commands that start and stop server processes and report discovered tools.
#include "commands/extensions/mcp_server_commands.h"

#include "commands/frame.h"
#include "core/events.h"
#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "mcp/connection_pool.h"
#include "mcp/discovery.h"
#include "mcp/launch.h"
#include "mcp/registry.h"
#include "mcp/server_process.h"
#include "mcp/tool_summary.h"

#include <fmt/format.h>

namespace orvane::commands {

namespace {

using namespace std::chrono_literals;

std::vector<db::McpServer> rows_or_none(const db::Database& database)
{
    return db::list_mcp_servers(database).value_or(std::vector<db::McpServer>{});
}

// Refreshes the registry, waiting at most `limit`; refreshes still running go on and store their
// outcome later.
void refresh_for_at_most(const Context& context, std::chrono::seconds limit)
{
    mcp::DiscoveryOptions discovery;
    discovery.wait = limit;
    (void)mcp::collect_mcp_tools(*context.mcp, *context.db, discovery);
}

// A recorded server process that ended on its own leaves its row as not running, unless a later
// start recorded another process there. The page is told, since the start said it runs.
mcp::McpProcessEnded forget_row(const Context& context)
{
    return [database = context.db](const std::string& server_id, std::uint32_t pid, const std::string& how) {
        (void)db::clear_mcp_server_process(*database, server_id, pid);
        const auto row = db::load_mcp_server(*database, server_id);
        const std::string name = row && *row ? (*row)->name : server_id;
        const auto message = fmt::format("❌ MCP 服务器 {} 已停止运行: {}", name, how);
        emit_json_event(mcp_server_ended_event, json{{"id", server_id}, {"message", message}});
    };
}

// Records the table's process for the row, unless it ended (and its entry went) in the meantime.
void record_running(const Context& context, const std::string& server_id)
{
    mcp::McpProcessTable::shared().with_entry(server_id, [&](std::uint32_t pid) {
        (void)db::set_mcp_server_process(*context.db, server_id, pid, db::Running::Yes);
    });
}

// How the user's own start installs: from the program's registry, a failed package again at once.
mcp::InstallOptions users_install(const Context& context)
{
    return {.registry = mcp::npm_registry_for_servers(*context.db), .retry = mcp::InstallRetry::Now};
}

std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

}  // namespace

Result<ordered_json> start_mcp_server(Context& context, const json& args)
{
    const std::string id = text_argument(args, "id");
    const auto rows = rows_or_none(*context.db);
    const auto row = std::ranges::find(rows, id, &db::McpServer::id);
    if (row == rows.end())
        return fail(fmt::format("MCP 服务器 {} 不存在", id));
    if (row->transport != "stdio")
        return fail("仅支持 stdio 类型的 MCP 服务器");
    if (!row->command)
        return fail("缺少命令");
    // The user's own start installs a package that failed before at once, pause or not.
    auto started = mcp::launch_mcp_server_process(id, *row->command, mcp::parse_json_string_list(row->args),
                                                  users_install(context), forget_row(context));
    if (!started)
        return fail(started.error().text.starts_with("启动失败: ") ? started.error().text : "启动失败: " + started.error().text);
    if (started->already_running) {
        (void)db::set_mcp_server_process(*context.db, id, started->pid, db::Running::Yes);
        return ordered_json(fmt::format("✅ {} 已在运行 (PID {})", row->name, started->pid));
    }
    record_running(context, id);
    return ordered_json(fmt::format("✅ {} 已启动 (PID {})", row->name, started->pid));
}

Result<ordered_json> start_all_mcp(Context& context, const json&)
{
    auto& table = mcp::McpProcessTable::shared();
    for (const auto& row : rows_or_none(*context.db))
        if (row.pid) {
            table.erase(row.id);
            (void)mcp::kill_process_by_pid(row.id, *row.pid);
        }
    if (auto npx = mcp::find_npx_cli_js(); !npx)
        return fail(fmt::format("❌ npx 不可用 ({})", npx.error().text));

    const auto rows = rows_or_none(*context.db);
    std::vector<std::string> started;
    std::vector<std::string> failures;
    for (const auto& row : rows) {
        if (!row.enabled || row.transport != "stdio")
            continue;
        if (!row.command) {
            failures.push_back(fmt::format("{}: 缺少命令", row.name));
            continue;
        }
        if (row.command->empty())
            continue;
        auto launched = mcp::launch_mcp_server_process(row.id, *row.command, mcp::parse_json_string_list(row.args),
                                                       users_install(context), forget_row(context));
        if (launched)
            started.push_back(fmt::format("{} (PID {})", row.name, launched->pid));
        else
            failures.push_back(fmt::format("{}: {}", row.name, launched.error().text));
    }
    for (const auto& row : rows)
        if (row.enabled)
            record_running(context, row.id);

    if (started.empty() && failures.empty())
        return ordered_json("📭 暂无启用的 MCP 服务器");
    std::vector<std::string> lines;
    if (!started.empty())
        lines.push_back("✅ 启动: " + join(started));
    if (!failures.empty())
        lines.push_back("❌ 失败: " + join(failures));
    return ordered_json(lines.size() == 2 ? lines[0] + "\n" + lines[1] : lines[0]);
}

Result<ordered_json> stop_mcp_server(Context& context, const json& args)
{
    const std::string id = text_argument(args, "id");
    auto& table = mcp::McpProcessTable::shared();
    auto target = table.find(id);
    if (!target) {
        auto row = db::load_mcp_server(*context.db, id);
        if (row && *row && (*row)->running && (*row)->pid)
            target = (*row)->pid;
    }
    if (!target)
        return fail("进程未运行或 PID 未记录");
    // Forgotten first, so the end this stop causes is not reported as one of its own.
    table.erase(id);
    const bool stopped = mcp::kill_process_by_pid(id, *target);
    (void)db::clear_mcp_server_process(*context.db, id);
    return ordered_json(stopped ? fmt::format("✅ 已停止 (PID {})", *target)
                                : fmt::format("✅ 已停止 (PID {} 已退出)", *target));
}

Result<ordered_json> stop_all_mcp(Context& context, const json&)
{
    auto& table = mcp::McpProcessTable::shared();
    std::vector<std::string> lines;
    for (const auto& row : rows_or_none(*context.db)) {
        if (!row.pid)
            continue;
        table.erase(row.id);
        const bool stopped = mcp::kill_process_by_pid(row.id, *row.pid);
        lines.push_back(stopped ? fmt::format("{} (PID {})", row.name, *row.pid) : fmt::format("{} (已退出)", row.name));
    }
    if (auto again = db::list_mcp_servers(*context.db))
        for (const auto& row : *again)
            (void)db::clear_mcp_server_process(*context.db, row.id);
    if (lines.empty())
        return ordered_json("📭 没有正在运行的 MCP 服务器");
    return ordered_json("⏹ 已停止: " + join(lines));
}

Result<ordered_json> get_mcp_tools(Context& context, const json&)
{
    refresh_for_at_most(context, 25s);
    return mcp::mcp_tool_statuses(*context.mcp);
}

Result<ordered_json> refresh_mcp_tools(Context& context, const json&)
{
    refresh_for_at_most(context, 60s);
    return mcp::summarize_discovered_mcp_tools(*context.mcp);
}

Result<ordered_json> get_discovered_mcp_tools(Context& context, const json&)
{
    auto summary = mcp::summarize_discovered_mcp_tools(*context.mcp);
    // The servers whose connection is being made, so the dialog shows them as installing or starting.
    ordered_json pending = ordered_json::object();
    const auto makings = mcp::McpConnectionPool::shared().makings();
    for (const auto& [id, phase] : makings)
        pending[id] = phase == mcp::ContactPhase::Installing ? "installing" : "starting";
    // The servers whose package could not be installed, with npm's reason, while no installation
    // of it runs again.
    ordered_json install_failed = ordered_json::object();
    const auto npm_registry = mcp::npm_registry_for_servers(*context.db);
    for (const auto& row : rows_or_none(*context.db))
        if (auto package = mcp::package_to_install(row, mcp::GlobalFolder::IfKnown); package && !makings.contains(row.id))
            if (auto failure = mcp::npm_install_failure(*package, npm_registry))
                install_failed[row.id] = *failure;
    ordered_json answer = ordered_json::object();
    answer["install_failed"] = std::move(install_failed);
    answer["pending"] = std::move(pending);
    for (auto& [key, value] : summary.items())
        answer[key] = std::move(value);
    return answer;
}

}  // namespace orvane::commands
