/*
 * Carries out one delegated sub-task from set-up to report text. A run object is filled step by
 * step with the provider settings, the opening messages and the tool table, then handed to
 * run_subagent_rounds, which works on that same object; its token counts, final text and tool-call
 * count are read back afterwards. The trace sees one node go from "running" to "ok" or "error".
 * Failures come back as report text, so the caller handles no separate error path.
 */
#include "orchestrator/delegation.h"

#include "chat/loop/chat_loop.h"
#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "chat/prompt/model_capability.h"
#include "chat/stream/provider_request.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "core/text/text_trim.h"
#include "core/time_id.h"
#include "db/tools/token_usage.h"
#include "db/tools/tool_api_config.h"
#include "ext_plugins/plugin_registry.h"
#include "harness/permissions/capability.h"
#include "harness/tool_definitions.h"
#include "harness/workdir.h"
#include "mcp/discovery.h"
#include "orchestrator/subagent_rounds.h"

#include <algorithm>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::orchestrator {

namespace {

// Appended to the role text of all modes by subagent_mode_prompt. The limit of eight rounds is
// only wording here and again in delegate_tool_schema, so a changed limit has to be edited in both
// texts.
constexpr const char* rules_block = "【运行规则】\n"
                                    "1. 先想清楚再动手，逐步调用工具，每轮基于工具结果决定下一步（最多 8 轮）。\n"
                                    "2. 简单子任务直接完成，不要过度拆解。\n"
                                    "3. 完成后输出最终汇报，简洁、要点式、中文。\n"
                                    "4. 你是子 Agent：只处理被委派的子任务，不要发散去做任务之外的事。";

// Tells the model it has no write tools, which mirrors the built-ins that subagent_tool_whitelist
// gives this mode; change the two together.
constexpr const char* general_role =
    "【角色】调研子 Agent（general 档）。你只负责收集信息与回答：可以读文件、搜索代码、联网查资料，但【禁止】修改任何文件或执行命令"
    "（你没有写工具，也不要尝试）。\n"
    "【要求】输出简明扼要的调研结论（要点式），供主 Agent 直接采用。";

constexpr const char* plan_role =
    "【角色】规划子 Agent（plan 档）。你只负责制定执行计划：可以读文件、搜索代码、联网查资料来了解现状，但【禁止】修改任何文件或执行命令"
    "（你没有写工具，也不要尝试）。\n"
    "【要求】输出结构化计划：\n"
    "1) 目标拆解（分几步）\n"
    "2) 每一步具体操作（涉及哪些文件，写绝对/相对路径）\n"
    "3) 风险与注意事项\n"
    "只给计划，不要给完整代码实现。";

constexpr const char* build_role =
    "【角色】执行子 Agent（build 档）。你负责动手完成任务：可以读写文件、执行命令。\n"
    "高危操作（写文件/执行命令）会由系统弹窗让用户审批：直接调用工具即可，不要用文字请求批准；若用户点取消，工具会返回错误，你据此调整方案。";

// Measured on the steady clock, so a change of the system time during a run cannot distort it.
// run.started must already be set.
std::uint64_t elapsed_ms(const SubAgentRun& run)
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.started).count());
}

// Called once at the start without a duration and once at the end with it. Both events carry the
// same node id, which ties them to one run.
void emit_run_node(const SubAgentRun& run, std::string status, std::optional<std::uint64_t> duration_ms)
{
    chat::TraceNode node;
    node.id = run.node_id;
    node.parent_id = run.parent_id;
    node.session_id = run.session_id;
    node.role = "subagent";
    node.name = fmt::format("子Agent·{}", subagent_mode_label(run.mode));
    node.input = run.task;
    node.duration_ms = duration_ms;
    node.is_sidechain = true;
    node.round = run.parent_round;
    node.status = std::move(status);
    chat::emit_trace_node(node);
}

// Closes the trace node as "error" and passes the text through, so a return statement can do both
// at once. Use it only after the "running" node has gone out.
std::string failed(const SubAgentRun& run, std::string text)
{
    emit_run_node(run, "error", elapsed_ms(run));
    return text;
}

// The tokens the sub-agent's provider reported, counted with the chat's tool and session as the
// chat's own are: the chat's usage figures hold what its sub-agents cost. A run stopped or failed
// after some answers still counts them (the provider was paid for them).
void record_subagent_usage(const SubAgentRun& run, std::string_view tool_id)
{
    // Zero means no usage was reported, for example when the first request failed; no row is
    // stored then.
    const auto total = run.prompt_tokens + run.completion_tokens;
    if (total <= 0)
        return;
    // A row that cannot be stored is only logged, as the sub-agent's report is still worth
    // returning.
    if (auto row = db::insert_token_usage(*run.services->db, tool_id, run.session_id, run.model, run.prompt_tokens,
                                          run.completion_tokens, total);
        !row)
        spdlog::warn("[subagent] 记录 token 用量失败: {}", row.error().text);
}

// Gives an empty name for a definition of the wrong shape. The whitelist holds no empty name, so
// build_tool_table drops such an entry instead of throwing.
std::string function_name(const json& definition)
{
    if (!definition.is_object())
        return {};
    const auto function = definition.find("function");
    if (function == definition.end() || !function->is_object())
        return {};
    const auto name = function->find("name");
    return name != function->end() && name->is_string() ? name->get<std::string>() : std::string();
}

void append_all(json& list, const json& more)
{
    if (more.is_array())
        for (const auto& item : more)
            list.push_back(item);
}

// The whitelisted built-ins, then the MCP tools after a bounded refresh, then the plugin tools
// after a bounded connection; the user's stop ends both waits.
json build_tool_table(const SubagentServices& services, std::string_view mode, const std::function<bool()>& stopped)
{
    json tools = json::array();
    // The whitelist only filters: the order is that of build_agent_tool_list, and a listed name
    // without a definition there is silently absent.
    const auto allowed = subagent_tool_whitelist(mode);
    for (const auto& definition : harness::build_agent_tool_list())
        if (std::ranges::find(allowed, function_name(definition)) != allowed.end())
            tools.push_back(definition);

    // As in the chat: the MCP servers and the plugins side by side, at most agent_discovery_wait in
    // all; only a changed plugins folder is connected again, and a connect outlives the wait.
    auto* plugins = services.plugins ? services.plugins : &ext_plugins::ExternalPluginRegistry::shared();
    // Raising refresh_timeout above agent_discovery_wait changes nothing; lowering it below
    // shortens both waits.
    const auto tools_wait = std::min<std::chrono::milliseconds>(mcp::agent_discovery_wait, services.refresh_timeout);
    // Fixed before either side starts, so time spent on MCP discovery is taken off the plugin
    // wait: with a wait of 10 s, a discovery of 4 s leaves the plugins 6 s.
    const auto tools_deadline = std::chrono::steady_clock::now() + tools_wait;
    // The pointer is captured by value because the work may still run after this function has
    // returned; the registry itself must outlive it.
    const chat::AsideWork plugin_connect([plugins] { (void)ext_plugins::connect_changed_external_plugins(*plugins); });
    if (services.mcp) {
        // As in the chat: servers that failed in this run, or must be installed first, are contacted
        // aside, and the others are waited for only briefly.
        mcp::DiscoveryOptions discovery;
        discovery.wait = tools_wait;
        discovery.slow = mcp::SlowServers::ContactedAside;
        discovery.stopped = stopped;
        (void)mcp::collect_mcp_tools(*services.mcp, *services.db, discovery);
        // Like the chat, only servers that are still stored and enabled are offered.
        const auto mcp_tools = mcp::collect_offered_mcp_tool_defs(*services.mcp, *services.db);
        if (!mcp_tools.empty())
            spdlog::info("[subagent] 注入 {} 个 MCP 工具到子 Agent 工具表", mcp_tools.size());
        append_all(tools, mcp_tools);
    }
    (void)plugin_connect.wait_until(tools_deadline, stopped);
    // Read only after the wait, so plugins connected by then are included; one that connects later
    // is missing from this table.
    const auto plugin_tools = ext_plugins::collect_external_plugin_tool_defs(*plugins);
    if (!plugin_tools.empty())
        spdlog::info("[subagent] 注入 {} 个外部插件工具到子 Agent 工具表", plugin_tools.size());
    append_all(tools, plugin_tools);
    return tools;
}

}  // namespace

// In these nested braces a list whose elements are all pairs starting with a string becomes an
// object, and other lists become arrays. So {"mode", "task"} under "required" is an array of two
// names, while an extra pair of braces around it would make it an object.
json delegate_tool_schema()
{
    return {{"type", "function"},
            {"function",
             {{"name", "delegate_agent"},
              {"description",
               "把一个独立子任务委派给子 Agent 执行，并返回其汇报结果。适合把复杂任务拆解后分头推进：调研类用 general、制定方案用 plan、"
               "动手改代码/执行用 build。子 Agent 拥有自己的工具循环（最多 8 轮），高危操作同样受用户审批。"},
              {"parameters",
               {{"type", "object"},
                {"properties",
                 {{"mode",
                   {{"type", "string"},
                    {"enum", {"general", "plan", "build"}},
                    {"description", "子 Agent 档位：general=调研(只读)、plan=规划(只读,输出计划)、build=执行(可写文件/执行命令)"}}},
                  {"task",
                   {{"type", "string"}, {"description", "委派给子 Agent 的完整子任务描述（自包含，含目标、范围、验收标准）"}}},
                  {"context", {{"type", "string"}, {"description", "可选：主 Agent 已掌握的背景信息，帮助子 Agent 少走弯路"}}}}},
                {"required", {"mode", "task"}}}}}}};
}

// For "plan" and "build" the result views the caller's own characters, so it must not outlive
// them; the fallback views a literal.
std::string_view normalize_subagent_mode(std::string_view mode)
{
    return mode == "plan" || mode == "build" ? mode : std::string_view("general");
}

std::string_view subagent_mode_label(std::string_view mode)
{
    if (mode == "build")
        return "执行";
    if (mode == "plan")
        return "规划";
    return "调研";
}

// Build has the seven tools of the other modes plus write_file, edit_file, run_command and
// memory_write. The list covers built-ins only; MCP and plugin tools are added separately.
std::vector<std::string> subagent_tool_whitelist(std::string_view mode)
{
    if (mode == "build")
        return {"read_file", "write_file", "edit_file", "list_dir", "grep_files", "run_command",
                "find_files", "web_search", "web_fetch", "memory_search", "memory_write"};
    return {"read_file", "list_dir", "grep_files", "find_files", "web_search", "web_fetch", "memory_search"};
}

std::string subagent_mode_prompt(std::string_view mode)
{
    const char* role = mode == "build" ? build_role : mode == "plan" ? plan_role : general_role;
    return fmt::format("{}\n\n{}", role, rules_block);
}

chat::SubagentReport run_subagent(const SubagentServices& services, const SubagentTask& task)
{
    const auto& db = *services.db;
    // Refused before the "running" node is sent, so there is no node to close and failed() is not
    // used.
    if (harness::capability_denied("delegate_agent", db))
        return {harness::capability_refusal_text("delegate_agent")};

    SubAgentRun run;
    // Set first, since every later exit measures its duration from here.
    run.started = std::chrono::steady_clock::now();
    run.services = &services;
    run.session_id = task.session_id;
    run.stops_at_start = task.stops_at_start;
    run.node_id = task.subagent_id;
    run.parent_id = task.call_id;
    run.parent_round = task.round;
    // Normalized once and kept as an owned copy, so label, prompt and tool list agree: "Build"
    // with a capital runs as "general" throughout.
    run.mode = std::string(normalize_subagent_mode(task.mode));
    run.task = task.task;

    spdlog::info("[subagent] start mode={} task_len={} session={}", run.mode, run.task.size(), run.session_id);
    emit_run_node(run, "running", std::nullopt);

    auto config = db::get_tool_api_config(db, task.tool_id);
    if (!config)
        return {failed(run, fmt::format("【子Agent 启动失败】读取 API 配置失败：{}", config.error().text))};
    if (config->api_key.empty())
        return {failed(run, "【子Agent 启动失败】缺少 api_key 配置")};
    if (config->model.empty() || config->base_url.empty())
        return {failed(run, "【子Agent 启动失败】缺少 base_url / model 配置")};
    run.api_key = config->api_key;
    run.model = config->model;
    run.url = chat::chat_completions_url(config->base_url);
    run.tools_supported = chat::model_supports_tools(run.model);

    const auto workdir = harness::resolve_harness_workdir(db).string();
    auto system_prompt = fmt::format("{}\n\n【环境】\n工作目录：{}\n当前时间：{}", subagent_mode_prompt(run.mode), workdir,
                                     local_minute_text());
    // Context of white space alone adds no heading; otherwise the text goes in untrimmed.
    if (task.context && !trim_white_space(*task.context).empty())
        system_prompt += fmt::format("\n\n【主 Agent 提供的背景信息】\n{}", *task.context);
    run.messages.push_back({{"role", "system"}, {"content", std::move(system_prompt)}});
    run.messages.push_back({{"role", "user"}, {"content", fmt::format("子任务：{}", run.task)}});
    // Either source ends the waits: a stop of the session counted from stops_at_start, or the chat
    // task's token, which may be null and is therefore tested first.
    run.tools = build_tool_table(services, run.mode, [&task, cancel = services.cancel] {
        return chat::is_chat_stopped_since(task.session_id, task.stops_at_start) || (cancel && cancel->requested());
    });

    run.client.total_timeout = services.request_timeout;
    run.client.cancel = services.cancel;

    const auto outcome = run_subagent_rounds(run);
    // Must stay ahead of the test of outcome.finished, which returns early and would lose the
    // usage of an aborted run.
    record_subagent_usage(run, task.tool_id);
    const auto tokens = run.prompt_tokens + run.completion_tokens;
    if (!outcome.finished)
        return {failed(run, outcome.aborted_text), tokens};

    // Read once, so the trace node and the report show the same time.
    const auto duration = elapsed_ms(run);
    emit_run_node(run, "ok", duration);
    std::string final_text(trim_white_space(run.final_text));
    if (final_text.empty())
        final_text = "（子Agent 未产出最终汇报）";
    // Whole seconds, rounded down: 1999 ms is reported as 1 and 900 ms as 0.
    const auto seconds = duration / 1000;
    spdlog::info("[subagent] done mode={} tools={} elapsed={}s", run.mode, run.tool_calls_made, seconds);
    // The text shows both counts and the report's second field their sum: 1200 prompt and 300
    // completion tokens read "1200+300" and are returned as 1500.
    return {fmt::format("【子Agent({}) 汇报｜工具调用 {} 次｜耗时 {} 秒｜token {}+{}】\n\n{}", subagent_mode_label(run.mode),
                        run.tool_calls_made, seconds, run.prompt_tokens, run.completion_tokens, final_text),
            tokens};
}

}  // namespace orvane::orchestrator
