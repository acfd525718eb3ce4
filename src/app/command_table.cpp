/*
 * Keeps the one list of commands the page can call, pairing each name with its body, its Sync or
 * Async mode, the parts of the program it needs and the arguments it takes, and finds an entry by
 * name. The list is built on first use and never changes afterwards; a second list of pointers
 * into it, sorted by name, is built at the first lookup. Callers either walk the whole list in its
 * written order or ask for one entry, and both ways lead to the same stored objects. A new command
 * therefore needs only a new entry with a name of its own, placed in any section. Nothing here
 * runs a body or checks arguments: the entry only describes them.
 */
#include "app/command_table.h"

#include "app/shell_commands.h"
#include "app/unimplemented_commands.h"
#include "commands/agent/chat.h"
#include "commands/agent/chat_records.h"
#include "commands/agent/harness_commands.h"
#include "commands/agent/memory_commands.h"
#include "commands/agent/orchestrator_commands.h"
#include "commands/extensions/ext_plugin_commands.h"
#include "commands/extensions/mcp_record_commands.h"
#include "commands/extensions/mcp_server_commands.h"
#include "commands/extensions/skill_commands.h"
#include "commands/services/gateway_commands.h"
#include "commands/services/online_commands.h"
#include "commands/tools/db_commands.h"
#include "commands/tools/tool_commands.h"
#include "commands/tools/tool_config_commands.h"
#include "commands/tools/tool_install_commands.h"
#include "commands/workspace/workspace_commands.h"
#include "commands/workspace/workspace_sessions.h"
#include "core/json.h"
#include "db/store/database.h"

#include <algorithm>
#include <vector>

namespace orvane::app {

namespace {

using commands::CommandSpec;
using enum commands::ArgKind;
using enum commands::Mode;
// These five constants fill the third value after the name in an entry. They are flags joined with
// |, so `app | db` asks for both parts, while this one, as for open_url, asks for none. Unlike
// ArgKind and Mode, whose members are brought in by name, the members of Needs are reachable in
// this table only through these constants.
constexpr auto none = commands::Needs::None;
// Shares its name with the namespace orvane::db. `db::Database` below still means the namespace,
// because a name in front of :: is looked up among namespaces and types only and passes over
// variables; `db` standing alone means this flag.
constexpr auto db = commands::Needs::Db;
// The application flag does not bring the Database with it, nor the other way round. An entry
// whose body uses both has to list both, as log_skill_invoke and add_cron_job do, while the window
// commands such as hide_to_tray list this one alone.
constexpr auto app = commands::Needs::App;
// Stands for the Gateway need, which the short name does not tell. Just the three entries that
// start, stop or report the local gateway list it; build_gateway_url and get_gateway_local_url
// list no need at all.
constexpr auto state = commands::Needs::Gateway;
// Stands for the Mcp need. get_discovered_mcp_tools lists it alone, while get_mcp_tools,
// refresh_mcp_tools and stream_chat list it together with db. Starting and stopping MCP servers
// asks for db only, so the flag does not belong on an entry just because its name mentions MCP.
constexpr auto reg = commands::Needs::Mcp;

// The string and the body are the same word, so one grep finds the page's call, this entry and
// the body. A body that has not landed is a null stand-in from unimplemented_commands.h.
#define ORVANE_COMMAND(name) #name, commands::name

// Bodies that need nothing but the Database take it directly; the frame has checked it is there.
template <Result<ordered_json> (*body)(db::Database&, const json&)>
Result<ordered_json> on_database(commands::Context& context, const json& args)
{
    // There is no null test here, so an entry that goes through this wrapper must list db among
    // its needs, as each one below does. The body is a template argument and not a captured value,
    // so each body gets a plain function of its own with the common (Context&, const json&)
    // signature, whose address can be stored in an entry. The body's result, value or error, is
    // passed on unchanged, and the rest of the context stays out of its reach.
    return body(*context.db, args);
}
// Gives the first two values of an entry, like ORVANE_COMMAND, but with the wrapper in between:
// get_setting becomes "get_setting", &on_database<&commands::get_setting>. The body must take
// exactly (db::Database&, const json&); one that takes a Context does not compile here and belongs
// under ORVANE_COMMAND. The address stored is that of the wrapper, which is never null, so a null
// body could not be recognised from the entry if it were wrapped this way.
#define ORVANE_DB_COMMAND(name) #name, &on_database<&commands::name>

// The list itself, grouped by area. Each entry reads: name and body (both from the macro), mode,
// needs, then the arguments as pairs of key and kind, with {} for a command that takes none. For
// example set_provider_pricing runs Sync, needs db, and takes a Text "providerId" and two
// OptionalReal prices. The keys are plain strings that the compiler does not compare with the body
// or the page, so renaming one means changing it in all these places. The same holds for the
// kinds: they must agree with how the body reads the value.
const std::vector<CommandSpec>& catalogue()
{
    // Built once, at the first call; the language makes that safe even when several threads arrive
    // together. It has to stay static and const: index_by_name keeps pointers to these elements
    // and command_table hands out a view of them, so adding to the vector later, or building it
    // anew for each call, would leave both pointing at freed memory. The order of entries matters
    // only to those who walk the list, not to lookup.
    static const std::vector<CommandSpec> table = {
        // Application shell.
        {ORVANE_COMMAND(exit_app), Sync, app, {}},
        {ORVANE_COMMAND(open_preview_tab), Sync, app, {{"url", OptionalText}}},
        {ORVANE_COMMAND(open_url), Async, none, {{"url", Text}}},

        // Local database.
        {ORVANE_COMMAND(activate_provider_for_tool), Async, db, {{"toolId", Text}, {"providerId", Text}}},
        {ORVANE_COMMAND(add_mcp_server), Sync, db,
         {{"id", Text}, {"name", Text}, {"transport", Text}, {"command", OptionalText}, {"args", OptionalText},
          {"url", OptionalText}, {"env", OptionalText}, {"headers", OptionalText}}},
        {ORVANE_DB_COMMAND(add_provider), Sync, db,
         {{"id", Text}, {"name", Text}, {"baseUrl", Text}, {"icon", Text}, {"category", Text},
          {"apiForms", OptionalTextMap}}},
        {ORVANE_COMMAND(apply_config_template), Async, db, {{"id", Text}}},
        // Takes the Database through the application handle, so both must be there.
        {ORVANE_COMMAND(clear_all_cache), Sync, app | db, {}},
        {ORVANE_COMMAND(clear_detection_cache), Sync, db, {}},
        {ORVANE_COMMAND(create_chat_session), Sync, db, {{"toolId", Text}, {"userId", OptionalI64}}},
        {ORVANE_COMMAND(dedup_skill_invoke_log), Sync, db, {{"windowSecs", OptionalI64}}},
        {ORVANE_COMMAND(dedup_skill_invoke_log_all), Sync, db, {}},
        {ORVANE_COMMAND(delete_chat_session), Async, db, {{"sessionId", Text}}},
        {ORVANE_COMMAND(delete_config_template), Sync, db, {{"id", Text}}},
        {ORVANE_COMMAND(delete_mcp_server), Async, db, {{"id", Text}}},
        {ORVANE_COMMAND(delete_provider), Sync, db, {{"id", Text}}},
        {ORVANE_COMMAND(delete_usage_alert), Sync, db, {{"toolId", Text}}},
        {ORVANE_COMMAND(export_all_configs), Sync, db, {}},
        {ORVANE_DB_COMMAND(get_active_provider_for_tool), Sync, db, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_audit_log), Sync, db,
         {{"limit", OptionalI64}, {"offset", OptionalI64}, {"toolFilter", OptionalText},
          {"sessionFilter", OptionalText}}},
        {ORVANE_COMMAND(get_chat_messages), Sync, db, {{"sessionId", Text}}},
        {ORVANE_COMMAND(get_chat_sessions), Sync, db, {{"toolId", Text}, {"userId", OptionalI64}}},
        {ORVANE_DB_COMMAND(get_cli_tools), Sync, db, {}},
        {ORVANE_COMMAND(get_cron_jobs), Sync, db, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_mcp_server), Sync, db, {{"id", Text}}},
        {ORVANE_COMMAND(get_mcp_server_tools), Sync, db, {{"mcpServerId", Text}}},
        {ORVANE_COMMAND(get_mcp_servers), Sync, db, {}},
        {ORVANE_COMMAND(get_mcp_topology), Sync, db, {}},
        {ORVANE_DB_COMMAND(get_provider), Sync, db, {{"id", Text}}},
        {ORVANE_DB_COMMAND(get_provider_default_model), Sync, db, {{"providerId", Text}}},
        {ORVANE_DB_COMMAND(get_providers), Sync, db, {}},
        {ORVANE_COMMAND(get_recent_skill_invokes), Sync, db, {{"limit", OptionalU32}}},
        {ORVANE_DB_COMMAND(get_setting), Sync, db, {{"key", Text}}},
        {ORVANE_COMMAND(get_tool_activity), Sync, db, {{"sessionId", Text}}},
        {ORVANE_COMMAND(get_tool_mcp_servers), Sync, db, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_usage_alerts), Sync, db, {}},
        {ORVANE_COMMAND(has_detected_before), Sync, db, {}},
        {ORVANE_COMMAND(import_all_configs), Async, db, {{"data", Any}, {"merge", Boolean}}},
        {ORVANE_COMMAND(load_detection_cache), Sync, db, {}},
        {ORVANE_COMMAND(rename_chat_session), Sync, db, {{"sessionId", Text}, {"title", Text}}},
        {ORVANE_COMMAND(save_config_template), Sync, db,
         {{"name", Text}, {"description", Text}, {"toolProviderMap", TextMap}}},
        {ORVANE_COMMAND(save_detection_cache), Sync, db, {{"results", Array}}},
        {ORVANE_COMMAND(save_usage_alert), Sync, db,
         {{"toolId", Text}, {"thresholdPercent", I32}, {"monthlyLimitTokens", I64}, {"enabled", Boolean}}},
        {ORVANE_DB_COMMAND(set_chat_provider), Sync, db, {{"toolId", Text}, {"providerId", Text}}},
        {ORVANE_COMMAND(set_provider_api_key), Sync, db, {{"providerId", Text}, {"apiKey", Text}}},
        {ORVANE_DB_COMMAND(set_provider_model), Sync, db, {{"providerId", Text}, {"modelName", Text}}},
        {ORVANE_DB_COMMAND(set_provider_pricing), Sync, db,
         {{"providerId", Text}, {"inputPrice", OptionalReal}, {"outputPrice", OptionalReal}}},
        {ORVANE_DB_COMMAND(set_setting), Sync, db, {{"key", Text}, {"value", Text}}},
        {ORVANE_COMMAND(toggle_mcp_server_tool), Sync, db,
         {{"mcpServerId", Text}, {"toolId", Text}, {"enabled", Boolean}}},
        {ORVANE_COMMAND(update_config_template), Sync, db,
         {{"id", Text}, {"name", Text}, {"description", Text}, {"toolProviderMap", TextMap}}},
        {ORVANE_DB_COMMAND(update_provider), Async, db,
         {{"id", Text}, {"name", Text}, {"baseUrl", Text}, {"apiForms", TextMap}, {"apiKey", OptionalText}}},

        // Command layer.
        {ORVANE_COMMAND(cancel_tool_install), Sync, none, {}},
        {ORVANE_COMMAND(get_app_version), Sync, none, {}},
        {ORVANE_COMMAND(get_gateway_local_url), Sync, none, {{"port", U16}}},
        {ORVANE_COMMAND(install_npm_package), Async, none, {{"pkg", Text}}},

        // Providers and local gateway.
        {ORVANE_COMMAND(bring_window_to_front), Sync, app, {}},
        {ORVANE_COMMAND(build_gateway_url), Sync, none, {{"upstreamBaseUrl", Text}, {"port", U16}}},
        {ORVANE_COMMAND(fetch_all_provider_models), Async, db, {}},
        {ORVANE_COMMAND(fetch_models_at), Async, none, {{"baseUrl", Text}, {"apiKey", SecretText}}},
        {ORVANE_COMMAND(fetch_provider_models), Async, db, {{"providerId", Text}}},
        {ORVANE_COMMAND(fetch_provider_models_detailed), Async, db, {{"providerId", Text}, {"apiKey", Text}}},
        {ORVANE_COMMAND(fetch_provider_models_with_key), Async, db, {{"providerId", Text}, {"apiKey", Text}}},
        {ORVANE_COMMAND(get_cost_breakdown), Sync, db, {}},
        {ORVANE_COMMAND(get_daily_usage), Sync, db, {{"toolId", Text}, {"days", OptionalU64}}},
        {ORVANE_COMMAND(get_main_window_rect), Sync, app, {}},
        {ORVANE_COMMAND(get_total_usage), Sync, db, {}},
        {ORVANE_COMMAND(get_usage_stats), Sync, db, {}},
        {ORVANE_COMMAND(hide_to_tray), Sync, app, {}},
        {ORVANE_COMMAND(is_window_maximized), Sync, app, {}},
        {ORVANE_COMMAND(local_gateway_status), Sync, state, {}},
        {ORVANE_COMMAND(maximize_window), Sync, app, {}},
        {ORVANE_COMMAND(start_local_gateway), Async, state,
         {{"upstreamBaseUrl", Text}, {"apiKey", Text}, {"port", U16}}},
        {ORVANE_COMMAND(stop_local_gateway), Async, state, {}},
        {ORVANE_COMMAND(toggle_skill_overlay), Sync, app, {}},
        {ORVANE_COMMAND(unmaximize_window), Sync, app, {}},

        // Managed tool installation and configuration.
        {ORVANE_COMMAND(check_install_env), Async, app, {}},
        {ORVANE_COMMAND(check_tool_upgrade), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(detect_installed_tools_cmd), Async, none, {}},
        {ORVANE_COMMAND(detect_tools_detail), Async, none, {}},
        {ORVANE_COMMAND(diagnose_tool_conflicts), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_all_tool_configs), Async, none, {}},
        {ORVANE_COMMAND(get_cli_tools_with_installed), Async, db, {}},
        {ORVANE_COMMAND(get_current_tool_config), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_tool_local_version), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_tool_npm_version), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(install_download_tool), Async, none, {{"toolId", Text}, {"installUrl", Text}}},
        {ORVANE_COMMAND(install_npm_tool), Async, none, {{"toolId", Text}, {"npmPackage", Text}}},
        {ORVANE_COMMAND(install_npm_tool_with_progress), Async, none, {{"toolId", Text}, {"npmPackage", Text}}},
        {ORVANE_COMMAND(launch_tool), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(open_install_page), Async, none, {{"url", Text}}},
        {ORVANE_COMMAND(read_mcp_config), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(uninstall_npm_tool), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(upgrade_npm_tool), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(upgrade_npm_tool_with_progress), Async, none, {{"toolId", Text}}},

        // Chat agent.
        {ORVANE_COMMAND(cleanup_sessions_cache), Async, none, {{"keepCheckpoints", OptionalU64}}},
        {ORVANE_COMMAND(estimate_cleanable_space), Async, none, {}},
        {ORVANE_COMMAND(get_tool_api_config), Sync, db, {{"toolId", Text}}},
        {ORVANE_COMMAND(list_sessions), Async, none, {}},
        {ORVANE_COMMAND(replay_session_events), Async, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(send_chat_message), Sync, db,
         {{"sessionId", Text}, {"role", Text}, {"content", Text}, {"userId", OptionalI64}}},
        {ORVANE_COMMAND(stop_chat), Sync, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(get_live_answer), Sync, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(stream_chat), Async, db | reg, {{"sessionId", Text}, {"toolId", Text}, {"newMessage", Text}}},

        // Agent tools and permissions.
        {ORVANE_COMMAND(apply_capability_profile), Sync, db, {{"profile", Text}}},
        {ORVANE_COMMAND(get_capabilities), Sync, none, {}},
        {ORVANE_COMMAND(get_capability_deny), Sync, db, {}},
        {ORVANE_COMMAND(get_harness_settings), Sync, db, {}},
        {ORVANE_COMMAND(resolve_permission), Sync, none, {{"requestId", Text}, {"approved", Boolean}}},
        {ORVANE_COMMAND(set_capability_deny), Sync, db, {{"deny", TextList}}},
        {ORVANE_COMMAND(set_harness_settings), Async, db,
         {{"permissionMode", OptionalText}, {"workdir", OptionalText}, {"permPolicy", OptionalText},
          {"cmdDeny", OptionalText}}},

        // MCP servers.
        {ORVANE_COMMAND(get_discovered_mcp_tools), Async, reg, {}},
        {ORVANE_COMMAND(get_mcp_tools), Async, db | reg, {}},
        {ORVANE_COMMAND(refresh_mcp_tools), Async, db | reg, {}},
        {ORVANE_COMMAND(start_all_mcp), Async, db, {}},
        {ORVANE_COMMAND(start_mcp_server), Async, db, {{"id", Text}}},
        {ORVANE_COMMAND(stop_all_mcp), Async, db, {}},
        {ORVANE_COMMAND(stop_mcp_server), Async, db, {{"id", Text}}},
        {ORVANE_COMMAND(sync_mcp_config), Async, db, {{"toolId", Text}}},
        {ORVANE_COMMAND(update_mcp_server), Async, db,
         {{"id", Text}, {"name", Text}, {"transport", Text}, {"command", OptionalText}, {"args", OptionalText},
          {"url", OptionalText}, {"env", OptionalText}, {"headers", OptionalText}, {"enabled", Boolean}}},

        // Sub-agents and multi-agent collaboration.
        {ORVANE_COMMAND(agent_chat_check), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(agent_chat_list), Async, none, {}},
        {ORVANE_COMMAND(agent_chat_send), Async, none, {{"sessionId", Text}, {"message", Text}}},
        {ORVANE_COMMAND(agent_chat_start), Async, app, {{"toolId", Text}, {"cwd", OptionalText}}},
        {ORVANE_COMMAND(agent_chat_stop), Async, app, {{"sessionId", Text}}},
        {ORVANE_COMMAND(delete_multiagent_session), Async, db, {{"sessionId", Text}}},
        {ORVANE_COMMAND(get_multiagent_results), Async, db, {{"sessionId", Text}}},
        {ORVANE_COMMAND(get_multiagent_sessions), Async, db, {{"limit", I32}}},
        {ORVANE_COMMAND(run_subagents), Async, db,
         {{"task", Text}, {"toolIds", TextList}, {"discussionId", OptionalText}}},
        {ORVANE_COMMAND(save_multiagent_session), Async, db, {{"session", Object}, {"results", Array}}},
        {ORVANE_COMMAND(summarize_discussion), Async, db,
         {{"task", Text}, {"results", Array}, {"mainToolId", Text}}},

        // External plugins.
        {ORVANE_COMMAND(list_external_plugins), Async, none, {}},
        {ORVANE_COMMAND(refresh_external_plugins), Async, none, {}},

        // Skills.
        {ORVANE_COMMAND(accept_install_link), Async, db, {{"slug", Text}}},
        {ORVANE_COMMAND(add_skill_to_index), Async, app | db, {{"skill", Object}}},
        {ORVANE_COMMAND(cancel_install_link), Sync, none, {{"slug", Text}}},
        {ORVANE_COMMAND(download_skill_zip), Async, app, {{"slug", Text}}},
        {ORVANE_COMMAND(export_skill_zip), Async, app, {{"slug", Text}, {"savePath", Text}}},
        {ORVANE_COMMAND(get_bundled_skills), Sync, app, {}},
        {ORVANE_COMMAND(get_install_link_requests), Sync, none, {}},
        {ORVANE_COMMAND(get_installed_skills), Sync, app, {}},
        {ORVANE_COMMAND(get_skill_readme), Sync, app, {{"slug", Text}}},
        {ORVANE_COMMAND(get_skillhub_status), Async, app | db, {}},
        {ORVANE_COMMAND(get_skills_index), Async, db, {}},
        {ORVANE_COMMAND(get_tool_skills), Sync, app, {{"toolId", Text}}},
        {ORVANE_COMMAND(install_local_skill), Async, app,
         {{"zipPath", OptionalText}, {"fileName", OptionalText}, {"data", OptionalText}, {"slug", Text}}},
        {ORVANE_COMMAND(install_saved_skill), Sync, app, {{"slug", Text}}},
        {ORVANE_COMMAND(install_skill), Async, app, {{"slug", Text}}},
        {ORVANE_COMMAND(install_skill_from_market), Async, app,
         {{"slug", Text}, {"name", Text}, {"downloadUrl", Text}}},
        {ORVANE_COMMAND(install_skill_via_npm), Async, app, {{"packageName", Text}, {"slug", Text}, {"name", Text}}},
        {ORVANE_COMMAND(log_skill_invoke), Sync, app | db,
         {{"toolId", Text}, {"skillSlug", Text}, {"skillName", Text}}},
        {ORVANE_COMMAND(ping_skillhub), Async, db, {}},
        {ORVANE_COMMAND(preview_local_skill), Async, none,
         {{"zipPath", OptionalText}, {"fileName", OptionalText}, {"data", OptionalText}}},
        {ORVANE_COMMAND(reinstall_skill_local), Async, app, {{"slug", Text}, {"zipPath", Text}}},
        {ORVANE_COMMAND(remove_skill_from_index), Async, app | db, {{"slug", Text}}},
        {ORVANE_COMMAND(search_skills), Async, none, {{"query", Text}, {"limit", OptionalU32}}},
        // A skill with its node_modules is thousands of files to remove.
        {ORVANE_COMMAND(uninstall_skill), Async, app, {{"slug", Text}}},
        {ORVANE_COMMAND(upload_skill_local), Async, app,
         {{"zipPath", OptionalText}, {"fileName", OptionalText}, {"data", OptionalText}, {"slug", Text}}},
        {ORVANE_COMMAND(upload_skills_json), Async, app | db, {}},

        // Memory and documents.
        // A capture opens the display (whose client library reads ~/.Xauthority) and packs the
        // whole screen: tasks, as every command that touches a path outside the data folder.
        {ORVANE_COMMAND(capture_immediate), Async, none, {}},
        {ORVANE_COMMAND(capture_screen), Async, app, {}},
        {ORVANE_COMMAND(delete_memory_file), Async, none, {{"path", Text}}},
        {ORVANE_COMMAND(get_memory_files), Async, none, {{"toolId", Text}}},
        {ORVANE_COMMAND(get_visible_windows), Async, none, {}},
        {ORVANE_COMMAND(parse_binary_data), Async, none, {{"name", Text}, {"data", Text}}},
        {ORVANE_COMMAND(parse_binary_file), Async, none, {{"path", Text}}},
        {ORVANE_COMMAND(read_file_base64), Async, none, {{"path", Text}}},
        {ORVANE_COMMAND(read_file_text), Async, none, {{"path", Text}}},
        {ORVANE_COMMAND(save_memory_file), Async, none, {{"path", Text}, {"content", Text}, {"readDigest", OptionalText}}},
        {ORVANE_COMMAND(summarize_memory_file), Async, db, {{"fileContent", Text}, {"toolId", Text}}},

        // Workspace and automation.
        {ORVANE_COMMAND(add_cron_job), Sync, app | db,
         {{"id", Text}, {"toolId", Text}, {"name", Text}, {"cronExpr", Text}, {"message", Text}}},
        {ORVANE_COMMAND(cleanup_sandbox), Async, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(close_terminal), Async, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(create_sandbox_session), Async, none, {}},
        {ORVANE_COMMAND(create_terminal_session), Async, app, {{"toolId", Text}, {"cwd", OptionalText}}},
        {ORVANE_COMMAND(delete_cron_job), Sync, db, {{"jobId", Text}}},
        {ORVANE_COMMAND(execute_code), Async, none,
         {{"language", Text}, {"code", Text}, {"timeoutSecs", U64}, {"stdinInput", OptionalText}}},
        {ORVANE_COMMAND(execute_sandbox_code), Async, app,
         {{"sessionId", Text}, {"code", Text}, {"language", Text}, {"timeoutSecs", OptionalU64}}},
        {ORVANE_COMMAND(get_git_branches), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(get_git_log), Async, none, {{"dir", Text}, {"count", U64}}},
        {ORVANE_COMMAND(get_git_status), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(get_github_url), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(get_sandbox_info), Async, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(get_workspace_dir), Async, none, {}},
        {ORVANE_COMMAND(get_workspace_dir_config), Async, db, {}},
        {ORVANE_COMMAND(git_clone), Async, none, {{"url", Text}, {"dir", Text}}},
        {ORVANE_COMMAND(git_commit), Async, none, {{"dir", Text}, {"message", Text}}},
        {ORVANE_COMMAND(git_diff_file), Async, none, {{"dir", Text}, {"path", Text}}},
        {ORVANE_COMMAND(git_init), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(git_pull), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(git_push), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(list_sandbox_sessions), Async, none, {}},
        {ORVANE_COMMAND(list_terminals), Async, none, {}},
        {ORVANE_COMMAND(pick_folder), Async, app, {}},
        {ORVANE_COMMAND(read_dir_entries), Async, none, {{"dir", Text}}},
        {ORVANE_COMMAND(read_file_content), Async, none, {{"path", Text}}},
        {ORVANE_COMMAND(resize_terminal), Async, none, {{"sessionId", Text}, {"cols", U16}, {"rows", U16}}},
        {ORVANE_COMMAND(save_editor_file), Async, none, {{"name", Text}, {"content", Text}}},
        {ORVANE_COMMAND(set_workspace_dir), Async, db, {{"dir", Text}}},
        {ORVANE_COMMAND(stop_sandbox), Async, none, {{"sessionId", Text}}},
        {ORVANE_COMMAND(toggle_cron_job), Sync, app | db, {{"jobId", Text}, {"enabled", Boolean}}},
        {ORVANE_COMMAND(write_file_content), Async, none, {{"path", Text}, {"content", Text}}},
        {ORVANE_COMMAND(write_terminal), Async, none, {{"sessionId", Text}, {"data", Text}}},

        // Online services.
        {ORVANE_COMMAND(check_latest_version), Async, db, {}},
        {ORVANE_COMMAND(download_and_install), Async, db, {{"url", Text}}},
        {ORVANE_COMMAND(get_announcement), Async, db, {}},
        {ORVANE_COMMAND(get_site_base_url), Sync, db, {}},
        {ORVANE_COMMAND(orvane_login), Async, db, {{"username", Text}, {"password", SecretText}}},
        {ORVANE_COMMAND(orvane_report_usage), Async, db, {{"reportToken", SecretText}}},
    };
    // Returned by reference, so every caller sees the same elements. The addresses taken in
    // index_by_name depend on this: pointers into a copy would die with the copy.
    return table;
}

#undef ORVANE_COMMAND
#undef ORVANE_DB_COMMAND

// The catalogue's entries sorted by name, for a binary search that compares only the name.
const std::vector<const CommandSpec*>& index_by_name()
{
    // Filled by a lambda that runs once, at the first lookup. It calls catalogue() itself, so the
    // list is complete before a pointer into it is taken, whichever of the two public functions is
    // called first. At exit statics are destroyed in reverse order of completion, so this index
    // goes before the list it points into. As it is const once built, lookups from several threads
    // need no lock.
    static const std::vector<const CommandSpec*> index = [] {
        // Holds pointers because the list is const and has to keep its written order. Sorting then
        // moves only pointers, and the entries stay where they are.
        std::vector<const CommandSpec*> sorted;
        // The loop variable must be a reference. With a plain `auto` the address pushed below
        // would be that of a copy that ends with each turn of the loop.
        for (const auto& spec : catalogue())
            sorted.push_back(&spec);
        // The empty braces choose the default less-than, and the projection reads the name through
        // each pointer. The order goes by character value, where '_' comes before the lower-case
        // letters and a shorter name before a longer one that begins with it: get_provider,
        // get_provider_default_model, get_providers. The search in find_command relies on this
        // same order, so the two must change together. Two entries with one name would not fail
        // here; they would end up side by side, in no promised order.
        std::ranges::sort(sorted, {}, &CommandSpec::name);
        // Leaving the lambda may move the vector, which does no harm: the pointers in it refer to
        // the catalogue's entries and not to its own storage.
        return sorted;
    }();
    // After the first call this is all that happens, so a lookup does not pay for the sort again.
    return index;
}

}  // namespace

// Gives the whole list in written order, grouped by area and not sorted by name. It is a view
// without a copy, and it stays valid until the statics are destroyed at exit. Nothing is filtered
// out: an entry whose body is null appears like the others, so a caller that means to run bodies
// has to look at the pointer first.
std::span<const CommandSpec> command_table()
{
    // The vector turns into a span here, which is sound only because catalogue() returns a
    // reference to a static. If it returned by value, the span would point into a temporary that
    // is gone when this function returns.
    return catalogue();
}

// Finds the entry with exactly this name, upper and lower case being different, or gives nullptr
// when there is none. The caller does not own the result and may keep it, since entries neither
// move nor change. With a little over two hundred entries the search takes about eight
// comparisons. A result that is not null means only that the command is listed: its needs,
// arguments and body pointer are still for the caller to check.
const CommandSpec* find_command(std::string_view name)
{
    // The first lookup of the process builds both the list and the index here; later ones just
    // take the reference.
    const auto& index = index_by_name();
    // Yields the first entry whose name is not less than the one asked for, which need not be a
    // match. "get_provider" lands on its own entry, but "get_providerz", which is not listed,
    // lands on the next name in order, get_recent_skill_invokes.
    const auto found = std::ranges::lower_bound(index, name, {}, &CommandSpec::name);
    // The test against end() has to come first: a name after the last one, such as "zzz" after
    // write_terminal, leaves nothing to dereference. The comparison of names then turns down a
    // mere neighbour. An empty name lands on the first entry, accept_install_link, fails the
    // comparison and gives nullptr. The first * reads the iterator and the arrow follows the
    // stored pointer, so what is returned is the address of the catalogue's own entry.
    return found != index.end() && (*found)->name == name ? *found : nullptr;
}

}  // namespace orvane::app
