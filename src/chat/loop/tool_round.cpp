/*
 * Takes one round of tool calls from the model's request to the messages the next request will
 * carry. The calls are logged and announced first, then run into a slot per call, and only when
 * every slot is filled are they reported and appended in call order. State that outlasts the round
 * lives in the ChatRun: messages, call signatures, sub-agent tokens and the two hint flags. The
 * loop guard and the token budget read that state after the results are in, and context
 * compression comes last, on rounds that let the chat continue.
 */
#include "chat/loop/tool_round.h"

#include "chat/loop/context_compression.h"
#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "chat/prompt/chat_skills.h"
#include "chat/prompt/message_builder.h"
#include "core/events.h"
#include "core/json.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "db/agent/tool_activity.h"
#include "harness/tool_dispatch.h"

#include <fmt/format.h>
#include <optional>
#include <spdlog/spdlog.h>

namespace orvane::chat {

namespace {

// The trace id of the round's node, the parent of its tool nodes.
std::string round_node_id(const ChatRun& run)
{
    // run.round counts from 0 and the id from 1: session "s1" in round 0 gives "rnd-s1-1". The
    // tool nodes name this id as their parent, so run.round must stay unchanged until the round is
    // over.
    return fmt::format("rnd-{}-{}", run.session_id, run.round + 1);
}

// Built twice per continuing round under the same id, first as "running" and at the end with the
// outcome.
TraceNode round_node(const ChatRun& run, std::string status)
{
    TraceNode node;
    node.id = round_node_id(run);
    node.parent_id = "usr-" + run.session_id;
    node.session_id = run.session_id;
    node.role = "assistant";
    node.name = fmt::format("第 {} 轮", run.round + 1);
    node.round = run.round + 1;
    node.status = std::move(status);
    return node;
}

constexpr const char* loop_hint =
    "【系统提示】检测到你在反复调用相同/相似的工具，任务可能陷入循环。请立即停止重复调用：基于已有的信息总结当前进展并给出最终回答；"
    "或换一种完全不同的方法继续。";

}  // namespace

std::string result_preview(std::string_view result)
{
    // The cut is counted in characters but made in bytes, so no character is split: 400 Chinese
    // characters of three bytes each are cut to 900 bytes.
    return std::string(result.substr(0, utf8_prefix_bytes(result, 300)));
}

ToolRoundEnd run_tool_round(ChatRun& run, std::string_view content, const std::vector<StreamedToolCall>& calls)
{
    const auto shown_round = run.round + 1;
    run.tool_context.round = shown_round;
    spdlog::info("[chat] Agent round {}: {} tool calls", shown_round, calls.size());

    // Logged before anything runs, so a round that is stopped midway still has all its calls on
    // record.
    for (const auto& call : calls) {
        append_session_event(run.session_id, "ToolCall",
                             {{"round", shown_round}, {"tool", call.name}, {"call_id", call.id}, {"args", call.arguments}});
        if (call.name == "delegate_agent")
            append_session_event(run.session_id, "SubAgentSpawn", {{"round", shown_round}, {"call_id", call.id}});
    }

    if (auto slugs = skill_slugs_of_round(calls, run.tool_context.installed_skills); !slugs.empty())
        emit_json_event("skill-executing", {{"tool_id", run.tool_id},
                                            {"count", slugs.size()},
                                            {"session_id", run.session_id},
                                            {"skills", slugs}});

    bool round_error = false;
    emit_json_event(trace_node_event, trace_node_to_json(round_node(run, "running")));

    // The assistant message with the calls has to come before the "tool" messages that answer them
    // by tool_call_id.
    run.messages.push_back({{"role", "assistant"},
                            {"content", std::string(trim_white_space(content))},
                            {"tool_calls", tool_calls_to_json(calls)}});

    // Results by position in the round; the read-only group runs first, all at once.
    std::vector<std::optional<ToolCallResult>> results(calls.size());
    {
        auto grouped = run_read_only_calls(run.tool_context, calls);
        // The group holds results for read-only calls alone, so a second index walks it. With
        // read_file, skill_a, list_dir, grouped[0] goes to slot 0 and grouped[1] to slot 2; slot 1
        // stays empty for the loop below.
        std::size_t next = 0;
        for (std::size_t i = 0; i < calls.size() && next < grouped.size(); ++i)
            if (is_read_only_tool(calls[i].name))
                results[i] = std::move(grouped[next++]);
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (is_read_only_tool(calls[i].name))
            continue;
        // Checked before each call, since an earlier one may have run for long. Returning here
        // drops the results gathered so far: none is reported or added to the messages.
        if (is_chat_stopped_since(run.session_id, run.tool_context.stops_at_start)) {
            spdlog::info("[chat] session {} stopped before tool exec round {}", run.session_id, shown_round);
            return ToolRoundEnd::Stopped;
        }
        results[i] = execute_tool_call(run.tool_context, calls[i]);
    }

    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        // Dereferenced unchecked: the group filled the read-only slots, the loop the others, and a
        // stop has already returned.
        const auto& result = *results[i];
        const auto preview = result_preview(result.result);
        const auto elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed).count());
        emit_json_event("tool_exec", {{"round", shown_round},
                                      {"name", call.name},
                                      {"arguments", call.arguments},
                                      {"result_preview", preview},
                                      {"session_id", run.session_id}});
        // Storing is optional: without a database it is skipped, and a failed insert is logged
        // while the round goes on.
        if (run.tool_context.db)
            if (auto stored = db::insert_tool_activity(*run.tool_context.db, run.session_id, shown_round, call.name,
                                                       call.arguments, preview);
                !stored)
                spdlog::warn("[chat] 记录工具调用失败: {}", stored.error().text);
        const auto outcome = harness::classify_tool_result(result.result, true);
        // One failed call marks the whole round's node as "error", but the round continues and the
        // model reads the failure text as that call's result.
        if (outcome == harness::ToolOutcome::Error)
            round_error = true;
        const auto status = std::string(harness::outcome_name(outcome));
        append_session_event(run.session_id, "ToolResult",
                             {{"round", shown_round},
                              {"call_id", call.id},
                              {"tool", call.name},
                              {"ok", outcome == harness::ToolOutcome::Ok},
                              {"cost_ms", elapsed_ms},
                              {"status", status}});
        TraceNode node;
        node.id = call.id;
        node.parent_id = round_node_id(run);
        node.session_id = run.session_id;
        node.role = "tool";
        node.name = call.name;
        node.input = call.arguments;
        // The trace node carries the whole result, while the event and the database row get the
        // preview.
        node.output = result.result;
        node.duration_ms = elapsed_ms;
        node.round = shown_round;
        node.status = status;
        emit_json_event(trace_node_event, trace_node_to_json(node));
        run.messages.push_back({{"role", "tool"}, {"tool_call_id", call.id}, {"content", result.result}});
        run.subagent_tokens += result.subagent_tokens;
    }

    for (const auto& call : calls)
        run.signatures.push(call_signature(call.name, call.arguments));
    if (detect_tool_loop(run.signatures.signatures())) {
        // The flag is not cleared here, so a second detection ends the chat even if other rounds
        // lay between.
        if (run.loop_hint_given) {
            spdlog::warn("[chat] session {} 循环持续，强制结束", run.session_id);
            run.end_reason = "loop_detected";
            return ToolRoundEnd::Forced;
        }
        run.loop_hint_given = true;
        spdlog::warn("[chat] session {} 检测到工具重复调用，注入收敛提示", run.session_id);
        append_session_event(run.session_id, "LoopDetected", {{"round", shown_round}});
        // Appended after all tool messages, so that it does not come between the calls and their
        // answers.
        run.messages.push_back({{"role", "system"}, {"content", loop_hint}});
    }

    // Includes the sub-agent tokens added above, so a costly delegation counts in its own round.
    // Usage exactly equal to the budget still passes.
    const auto used = run.answer.usage.total_tokens + run.subagent_tokens;
    if (used > chat_token_budget) {
        if (run.budget_hint_given) {
            spdlog::warn("[chat] session {} token 预算超限，强制结束", run.session_id);
            run.end_reason = "budget_exceeded";
            return ToolRoundEnd::Forced;
        }
        run.budget_hint_given = true;
        spdlog::warn("[chat] session {} token 预算用尽（{}），注入收敛提示", run.session_id, used);
        append_session_event(run.session_id, "TokenBudget", {{"used", used}, {"limit", chat_token_budget}});
        run.messages.push_back(
            {{"role", "system"},
             {"content", fmt::format("【系统提示】Token 预算（{}）已用尽，请立即基于已有结果总结并结束，不要再调用任何工具。",
                                     chat_token_budget)}});
    }

    emit_json_event(trace_node_event, trace_node_to_json(round_node(run, round_error ? "error" : "ok")));

    // Stays empty without a database. The lambda copies the pointer and drops the insert's result,
    // so a failed insert does not disturb compression.
    StoreToolActivity store;
    if (const auto* database = run.tool_context.db)
        store = [database](const ToolActivity& activity) {
            (void)db::insert_tool_activity(*database, activity.session_id, activity.round, activity.tool_name,
                                           activity.arguments, activity.result_preview);
        };
    // Runs last so that it works on messages already holding this round's results and hints.
    compress_context(run.messages, default_round_limit, default_size_limit, shown_round, run.session_id, store);
    return ToolRoundEnd::Continue;
}

}  // namespace orvane::chat
