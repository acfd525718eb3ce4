/*
 * Drives one sub-agent conversation until the provider answers without tool calls, a guard ends
 * it, or a stop or failure aborts it. Each round posts the whole message list, reads the body as
 * one completion or, failing that, as stream events, then runs the requested calls in order and
 * appends their results for the next request. The run object carries all state between rounds:
 * messages, token totals, the signature window and the two hint flags. Its services pointer must
 * be set before the first round, since the request, the stop check and the calls read through it.
 */
#include "orchestrator/subagent_rounds.h"

#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "chat/loop/tool_round.h"
#include "chat/loop/tool_execution.h"
#include "chat/stream/completion_message.h"
#include "chat/stream/retry.h"
#include "chat/stream/stream_answer.h"
#include "core/events.h"
#include "core/net/http_client.h"
#include "core/task_runtime.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "db/agent/tool_activity.h"
#include "harness/tool_dispatch.h"
#include "harness/tool_stop.h"

#include <fmt/format.h>
#include <limits>
#include <spdlog/spdlog.h>

namespace orvane::orchestrator {

namespace {

// A provider's answer is one JSON document; one larger than this is refused rather than held.
constexpr std::size_t max_round_answer_bytes = 32u << 20;

constexpr const char* loop_hint =
    "【系统提示】检测到你在反复调用相同/相似的工具，任务可能陷入循环。请立即停止重复调用：基于已有信息总结进展并给出最终汇报；"
    "或换一种完全不同的方法。";

// Sets finished to false. The bare `{}` returned elsewhere keeps the default true, so a run ended
// by a guard still counts as finished.
SubAgentRoundOutcome aborted(std::string text)
{
    return {false, std::move(text)};
}

// A non-object, a missing key and a non-string value all give an empty string, so callers can
// compare without checking first.
std::string string_member(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The arguments stay the string the model sent, not a parsed object, as the chat completions
// format expects. The ids must match the tool_call_id of the tool messages that follow.
json tool_calls_json(const std::vector<SubAgentToolCall>& calls)
{
    json array = json::array();
    for (const auto& call : calls)
        array.push_back({{"id", call.id}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    return array;
}

json request_body(const SubAgentRun& run)
{
    json body = {{"model", run.model}, {"messages", run.messages}, {"stream", false}};
    // Both keys are left out together when there is nothing to offer, because tool_choice without
    // tools is refused by OpenAI-style APIs.
    if (run.tools_supported && !run.tools.empty()) {
        body["tools"] = run.tools;
        body["tool_choice"] = "auto";
    }
    return body;
}

// A model can ask for a name it was never given, so run_call checks here before dispatching.
bool offers_tool(const SubAgentRun& run, std::string_view name)
{
    for (const auto& tool : run.tools)
        if (string_member(tool.value("function", json::object()), "name") == name)
            return true;
    return false;
}

// Two sources count as a stop: the chat's own stop for this session, measured from stops_at_start,
// and the cancel token, which may be null.
bool stopped(const SubAgentRun& run)
{
    const auto* cancel = run.services->cancel;
    return chat::is_chat_stopped_since(run.session_id, run.stops_at_start) || (cancel && cancel->requested());
}

// A status of 0 means no response head arrived.
struct Answer {
    int status = 0;
    std::string body;
};

// One round's request with its retries; the answer's body whole, or the transport failure's text.
Result<Answer> post_round(const SubAgentRun& run)
{
    Answer answer;
    bool oversized = false;
    // The user's stop ends the wait for an answer (a long one may take the provider minutes to
    // begin), and a retry's wait; an answer that has begun is read whole.
    bool begun = false;
    // A copy is changed because the callback refers to the local `begun`; stored in run.client it
    // would dangle after this call.
    chat::ProviderClient client = run.client;
    client.is_stopped = [&begun, &run] { return !begun && stopped(run); };
    auto head = chat::post_json_with_retry(
        client, run.url, run.api_key, request_body(run), run.session_id, run.services->retry,
        [](std::string_view session_id, std::string_view kind, const json& data) {
            chat::append_session_event(session_id, kind, data);
        },
        [&](const HttpHead& received) {
            begun = true;
            answer.status = received.status;
            return true;
        },
        [&](std::string_view chunk) {
            // Tested before appending, so the body never exceeds the limit: with 10 bytes of room
            // left, a 20-byte chunk is dropped whole.
            if (answer.body.size() + chunk.size() > max_round_answer_bytes) {
                oversized = true;
                return false;
            }
            answer.body.append(chunk);
            return true;
        });
    // Comes before the head check so that the size is named as the reason, not whatever error the
    // halted transfer gives. The shift turns 32 << 20 bytes back into 32.
    if (oversized)
        return fail(fmt::format("响应超过 {} MiB", max_round_answer_bytes >> 20));
    if (!head) {
        // An error status whose body broke off is still the provider's refusal.
        if (answer.status != 0 && (answer.status < 200 || answer.status > 299))
            return Answer{answer.status, "Unknown error"};
        // A success status whose body broke off also ends here; the partial text is discarded.
        return fail(head.error().text);
    }
    return answer;
}

// Runs one call at position `index` of the round and appends its tool message. False when the
// user stopped the chat before it ran.
bool run_call(SubAgentRun& run, const SubAgentToolCall& call, std::size_t index)
{
    if (stopped(run))
        return false;
    const auto started = std::chrono::steady_clock::now();
    // Arguments that yield no value become an empty object for the dispatch, while the event,
    // trace and message keep the original string.
    const auto args = chat::call_arguments(call.arguments).value_or(json::object());
    const auto refused = chat::unrunnable_call_text(call.cut, call.arguments);
    std::optional<CancelToken> cancel;
    if (run.services->cancel)
        cancel = *run.services->cancel;
    // Must stay a named local so that it is alive during the dispatch below. The callback holds
    // its own copies of the session, count and token.
    const harness::ToolStopScope stop([session = run.session_id, since = run.stops_at_start, cancel] {
        return chat::is_chat_stopped_since(session, since) || (cancel && cancel->requested());
    });
    // Refusal is decided first, then whether the tool was offered. Either way a text results, so
    // the model gets a reply to this call id.
    std::string result = refused            ? *refused
                         : offers_tool(run, call.name)
                             ? chat::bounded_tool_result(call.name, harness::dispatch_plugin_tool(
                                                                        call.name, run.services->app.get(), *run.services->db, args))
                             : fmt::format("未知工具: {}", call.name);
    // Refused and unknown calls are counted too.
    ++run.tool_calls_made;

    const auto name = fmt::format("sub:{}:{}", run.mode, call.name);
    const auto preview = chat::result_preview(result);
    emit_json_event("tool_exec", {{"round", run.parent_round},
                                  {"name", name},
                                  {"arguments", call.arguments},
                                  {"result_preview", preview},
                                  {"session_id", run.session_id}});

    chat::TraceNode node;
    // Built from the sub-agent's own zero-based round: round 2, index 3 gives 2 * 16 + 3 = 35. Ids
    // stay distinct within a run while index is below 16.
    node.id = fmt::format("{}-t{}", run.node_id, std::uint64_t(run.round) * 16 + index);
    node.parent_id = run.node_id;
    node.session_id = run.session_id;
    node.role = "tool";
    node.name = call.name;
    node.input = call.arguments;
    node.output = result;
    node.duration_ms = std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // The parent's round, not this run's; the run's own round shows only in the id.
    node.round = run.parent_round;
    node.is_sidechain = true;
    node.status = std::string(harness::outcome_name(harness::classify_tool_result(result, true)));
    chat::emit_trace_node(node);

    (void)db::insert_tool_activity(*run.services->db, run.session_id, run.parent_round, name, call.arguments, preview);
    // Moves the result away, so the preview, trace output and status must be taken before this.
    run.messages.push_back({{"role", "tool"}, {"tool_call_id", call.id}, {"content", std::move(result)}});
    return true;
}

}  // namespace

// final_text is set by an answer without calls or by the last round's text. When the loop or
// budget guard forces the end, it stays as it was on entry.
SubAgentRoundOutcome run_subagent_rounds(SubAgentRun& run)
{
    for (run.round = 0; run.round < subagent_max_rounds; ++run.round) {
        const auto shown_round = run.round + 1;
        if (stopped(run)) {
            spdlog::info("[subagent] stopped by user at round {}", shown_round);
            return aborted("【子Agent 被用户中止】未完成，主 Agent 请勿基于本结果继续，等待用户指示。");
        }
        auto answer = post_round(run);
        // A stop during the wait surfaces as a failed request, so it is asked again to tell it
        // from a transport failure.
        if (!answer && stopped(run)) {
            spdlog::info("[subagent] stopped by user at round {}", shown_round);
            return aborted("【子Agent 被用户中止】未完成，主 Agent 请勿基于本结果继续，等待用户指示。");
        }
        if (!answer)
            return aborted(fmt::format("【子Agent 请求失败（第 {} 轮）】：{}", shown_round, answer.error().text));
        if (answer->status < 200 || answer->status > 299)
            return aborted(fmt::format("【子Agent API 错误（第 {} 轮）】：{}", shown_round, lossy_utf8(answer->body)));
        auto plain = chat::read_plain_body(answer->body);
        if (plain.kind == chat::PlainBodyKind::Error)
            return aborted(fmt::format("【子Agent API 错误（第 {} 轮）】：{}", shown_round, plain.error));
        if (plain.kind == chat::PlainBodyKind::Other) {
            // A JSON document without choices is an answer of nothing. A relay that streams though
            // no stream was asked for sends events: they are read as the chat reads them. Anything
            // else is unreadable.
            if (auto document = parse_json(answer->body); !document) {
                chat::StreamAnswer streamed({}, {}, nullptr);
                streamed.feed(answer->body);
                // With no events either, the JSON parser's error is the one reported.
                if (!streamed.events_read())
                    return aborted(fmt::format("【子Agent 响应解析失败】：{}", document.error().text));
                if (const auto& reported = streamed.error())
                    return aborted(fmt::format("【子Agent API 错误（第 {} 轮）】：{}", shown_round, *reported));
                plain.completion.text = streamed.content();
                plain.completion.tool_calls = streamed.take_tool_calls();
                plain.completion.finish_reason = streamed.finish_reason();
                plain.completion.usage = streamed.usage();
            }
        }
        auto& completion = plain.completion;
        if (completion.usage) {
            // Each prompt repeats the earlier conversation, so history is counted again every
            // round: prompts of 10,000, 15,000 and 20,000 add up to 45,000.
            run.prompt_tokens += completion.usage->prompt_tokens;
            run.completion_tokens += completion.usage->completion_tokens;
        }
        // A refusal is the answer's text; an answer cut by its limit or a filter says so.
        std::string content = std::move(completion.text);
        const bool cut = chat::finish_reason_cuts(completion.finish_reason);
        if (cut)
            content += (trim_white_space(content).empty() ? "" : "\n\n") + chat::cut_answer_note(completion.finish_reason);
        std::vector<SubAgentToolCall> calls;
        // A cut marks all calls of the answer, and run_call passes the mark on to the refusal
        // check.
        for (auto& call : completion.tool_calls)
            calls.push_back({std::move(call.id), std::move(call.name), std::move(call.arguments), cut});

        if (calls.empty()) {
            run.final_text = content;
            return {};
        }

        spdlog::info("[subagent] round {}: {} tool calls", shown_round, calls.size());
        // Must precede the tool messages, which answer the calls listed here.
        run.messages.push_back({{"role", "assistant"},
                                {"content", std::string(trim_white_space(content))},
                                {"tool_calls", tool_calls_json(calls)}});
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!run_call(run, calls[i], i))
                return aborted("【子Agent 被用户中止】未完成。");

        // Pushed after the whole round has run, so a loop is judged once per round, with refused
        // calls included.
        for (const auto& call : calls)
            run.loop_ring.push(chat::call_signature(call.name, call.arguments));
        if (chat::detect_tool_loop(run.loop_ring.signatures())) {
            // The first detection adds the hint and allows another round; a later one ends the
            // run. The flag is not reset in between.
            if (run.loop_hint_given) {
                spdlog::warn("[subagent] 循环持续，强制收尾");
                return {};
            }
            run.loop_hint_given = true;
            spdlog::warn("[subagent] 检测到工具重复调用，注入收敛提示");
            run.messages.push_back({{"role", "system"}, {"content", loop_hint}});
        }
        const auto used = run.prompt_tokens + run.completion_tokens;
        // Exactly 60,000 still passes. The totals are not reset, so after the hint the model has
        // one more request in which to answer without calls.
        if (used > subagent_token_budget) {
            if (run.budget_hint_given) {
                spdlog::warn("[subagent] token 预算超限，强制收尾");
                return {};
            }
            run.budget_hint_given = true;
            spdlog::warn("[subagent] token 预算用尽（{}），注入收敛提示", used);
            run.messages.push_back(
                {{"role", "system"},
                 {"content", fmt::format("【系统提示】Token 预算（{}）已用尽，请立即基于已有结果总结并结束，不要再调用任何工具。",
                                         subagent_token_budget)}});
        }
        // At round 7 no further request follows, so the text that came with the tool calls becomes
        // the final text, even if empty.
        if (run.round + 1 == subagent_max_rounds)
            run.final_text = content;
    }
    return {};
}

}  // namespace orvane::orchestrator
