/*
 * Turns the tool calls streamed by a model into results the chat can hand back. execute_tool_call
 * refuses a call with cut or malformed arguments, opens the scopes for prompts and child
 * processes, and then takes one of three ways: delegation to a sub-agent, a registered plugin
 * tool, or a skill. Refusals and failed delegations come back as ordinary result text.
 * run_read_only_calls sends the read-only calls of a batch through the same function side by side,
 * so whatever that function touches must bear concurrent use.
 */
#include "chat/loop/tool_execution.h"

#include "core/json.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "chat/loop/stop_flags.h"
#include "harness/chat_session_scope.h"
#include "harness/permissions/capability.h"
#include "harness/permissions/permission_gate.h"
#include "harness/permissions/prompt_audience.h"
#include "harness/tool_dispatch.h"
#include "harness/tool_registry.h"
#include "harness/tool_stop.h"
#include "harness/workdir.h"
#include "skills/library/installed_skills.h"

#include <array>
#include <fmt/format.h>
#include <future>
#include <spdlog/spdlog.h>

namespace orvane::chat {

namespace {

// The arguments as a JSON object; a call runs only when they are one (call_arguments).
json parse_arguments(std::string_view text)
{
    return call_arguments(text).value_or(json::object());
}

// A member of another type counts as missing: {"mode": 3} gives the fallback, here "general".
std::string text_member(const json& object, const char* key, std::string fallback)
{
    if (object.is_object())
        if (auto found = object.find(key); found != object.end() && found->is_string())
            return found->get<std::string>();
    return fallback;
}

SubagentReport delegate(const ToolCallContext& context, const StreamedToolCall& call)
{
    const auto args = parse_arguments(call.arguments);
    DelegationRequest request;
    request.mode = text_member(args, "mode", "general");
    request.task = text_member(args, "task", "");
    if (args.is_object())
        if (auto found = args.find("context"); found != args.end() && found->is_string())
            request.context = found->get<std::string>();
    // A task of white space alone is refused here, before a sub-agent is started for it.
    if (trim_white_space(request.task).empty())
        return {"【委派失败】task 参数为空，请给出完整的子任务描述"};
    request.subagent_id = "sub-" + call.id;
    request.call_id = call.id;
    request.tool_id = context.tool_id;
    request.session_id = context.session_id;
    // The chat's own start count, not a fresh one: a stop that came between the chat's start and
    // this delegation would otherwise be counted as old.
    request.stops_at_start = context.stops_at_start;
    request.round = context.round;
    if (!context.run_subagent)
        return {"【委派失败】子 Agent 暂不可用，请直接使用工具完成该子任务"};
    return context.run_subagent(request);
}

std::string run_skill_call(const ToolCallContext& context, const StreamedToolCall& call)
{
    const auto slug = skill_slug_from_tool_name(call.name, context.installed_skills);
    const auto query = text_member(parse_arguments(call.arguments), "query", "");
    if (context.db)
        skills::log_skill_invoke(*context.db, context.tool_id, slug, slug);
    SkillRunOptions options{context.skills_folder, context.installed_skills};
    // Read here because execute_tool_call opens the ToolStopScope for this call just before
    // calling in.
    options.stop = harness::current_tool_stop();
    options.children = context.children;
    // The callback refers to the local slug and the caller's context, so it must not be kept
    // beyond run_skill. Without a database it stays unset, as does the working folder.
    if (context.db)
        options.allow_script = [&context, &slug](std::string_view summary) {
            return harness::decide_tool_permission(context.app, *context.db, "run_command", summary, json{{"skill", slug}});
        };
    if (context.db)
        options.working_folder = harness::resolve_harness_workdir(*context.db);
    auto result = run_skill(slug, query, options);
    spdlog::info("[chat] Skill '{}' executed, result length: {} chars", slug, result.size());
    return result;
}

}  // namespace

// Cuts results of MCP tools, of sub-agents and of tools with no known capability; the others pass
// whole. A result exactly at the limit is not cut, and the notice is added after the cut, so a
// shortened result ends up somewhat longer than the limit.
std::string bounded_tool_result(std::string_view tool_name, std::string result)
{
    const auto capability = harness::capability_of_tool(tool_name);
    const bool bounds_its_own = capability && *capability != harness::Capability::McpUse &&
                                *capability != harness::Capability::SubagentSpawn;
    if (bounds_its_own || result.size() <= tool_result_limit)
        return result;
    return fmt::format("{}\n\n... [输出已截断，共 {} 字符，显示前 {} 字符]", utf8_cut(result, tool_result_limit),
                       result.size(), tool_result_limit);
}

// The names listed here decide what run_read_only_calls may run in parallel, so a tool added to
// the list must bear running beside the others and beside itself.
bool is_read_only_tool(std::string_view name)
{
    constexpr std::array<std::string_view, 7> read_only = {"list_dir",   "read_file",  "web_fetch",    "grep_files",
                                                           "find_files", "web_search", "memory_search"};
    return std::find(read_only.begin(), read_only.end(), name) != read_only.end();
}

// Blank text gives {}, {"a":1} gives that object, and [1] or broken JSON gives none. Callers can
// thus tell a call without parameters from an unusable one.
std::optional<json> call_arguments(std::string_view text)
{
    if (trim_white_space(text).empty())
        return json::object();  // a tool without parameters, as many providers send it
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

// Gives the refusal text, or none when the call may run. The cut is tested first because cut
// arguments can still look valid: a call cut before its first argument character has empty text,
// which call_arguments would accept as {}.
std::optional<std::string> unrunnable_call_text(bool cut, std::string_view arguments)
{
    if (cut)
        return std::string("工具调用失败: 回答达到长度上限或被内容过滤截断，这次调用的参数可能不完整，工具未执行。"
                           "如仍需要，请用更短的参数重新调用。");
    if (!call_arguments(arguments))
        return fmt::format("工具调用失败: 参数不是有效的 JSON（须为一个 JSON 对象），工具未执行。收到的参数: {}",
                           utf8_cut(arguments, 300));
    return std::nullopt;
}

ToolCallResult execute_tool_call(const ToolCallContext& context, const StreamedToolCall& call)
{
    // Refused before the clock and the scopes start, so the result shows no elapsed time and no
    // tokens. It keeps the call's index like a result that ran.
    if (auto refused = unrunnable_call_text(call.cut, call.arguments)) {
        spdlog::warn("[chat] tool call {} not run: {}", call.name, call.cut ? "cut" : "arguments are no JSON object");
        return {call.name, call.arguments, std::move(*refused), {}, call.index, 0};
    }
    // The time runs until the tool returns, so for a delegation it includes the sub-agent's whole
    // run.
    const auto started = std::chrono::steady_clock::now();
    // The prompts of this call and of a sub-agent it starts (which runs on this thread) go to the
    // chat's window and end with the chat's stop.
    const harness::PromptAudienceScope audience({context.window_label, context.session_id, context.stopped});
    // What the call starts, also a sub-agent's commands, ends with the chat at the latest.
    const harness::ToolChildrenScope children(context.children);
    std::string result;
    std::int64_t subagent_tokens = 0;
    // Tested by name ahead of the registry, so delegation takes this branch whatever the registry
    // holds.
    if (call.name == "delegate_agent") {
        // Delegation asks no one, but a switched-off capability still holds for it.
        if (context.db && harness::capability_denied(call.name, *context.db)) {
            result = harness::capability_refusal_text(call.name);
        } else {
            auto report = delegate(context, call);
            result = std::move(report.text);
            subagent_tokens = report.tokens;
        }
    } else if (harness::plugin_for_tool(harness::builtin_plugin_registry(), call.name)) {
        // The registry's test covers the fixed tools and the "mcp__"/"ext__" families alike.
        const harness::ChatSessionScope scope(context.session_id);
        // Compares with the chat's start count as well as the flag, so the tool still sees a stop
        // whose flag a newer chat of the session has lowered.
        const harness::ToolStopScope stop([session = context.session_id, since = context.stops_at_start] {
            return is_chat_stopped_since(session, since);
        });
        result = context.db ? harness::dispatch_plugin_tool(call.name, context.app, *context.db,
                                                            parse_arguments(call.arguments))
                            : fmt::format("未知工具: {}", call.name);
    } else {
        // A skill's script ends with the chat's stop, as the plugin tools do.
        const harness::ToolStopScope stop([session = context.session_id, since = context.stops_at_start] {
            return is_chat_stopped_since(session, since);
        });
        // Any name that is neither delegation nor in the registry ends up here, also one that
        // matches no installed skill.
        result = run_skill_call(context, call);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    return {call.name, call.arguments, bounded_tool_result(call.name, std::move(result)), elapsed, call.index, subagent_tokens};
}

// Calls of other tools are left out, not run: for read_file, a skill and list_dir it gives two
// results, in call order whichever finishes first. The index in each result tells which call it
// answers.
std::vector<ToolCallResult> run_read_only_calls(const ToolCallContext& context, std::span<const StreamedToolCall> calls)
{
    std::vector<std::future<ToolCallResult>> running;
    // Each call gets its own thread, which refers to the context and to the element of the span;
    // both must live until the threads are done.
    for (const auto& call : calls)
        if (is_read_only_tool(call.name))
            running.push_back(std::async(std::launch::async, [&context, &call] { return execute_tool_call(context, call); }));
    std::vector<ToolCallResult> results;
    results.reserve(running.size());
    // get() rethrows what a call threw. The futures left in the vector then wait for their threads
    // on destruction, so no thread outlives the references it holds.
    for (auto& future : running)
        results.push_back(future.get());
    return results;
}

}  // namespace orvane::chat
