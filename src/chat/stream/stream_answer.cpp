#include "chat/stream/stream_answer.h"

#include "chat/loop/live_answers.h"
#include "chat/prompt/skill_tags.h"
#include "chat/prompt/skill_use_recorder.h"
#include "core/events.h"
#include "core/json.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::chat {

namespace {

// What is kept of an error answer's body: it becomes the error text, and a provider (or a proxy in
// front of it) that sends without end must not grow it without end.
constexpr std::size_t max_error_body_bytes = 1u << 20;
// An event larger than this is no answer: a stream that never ends its event is cut off.
constexpr std::size_t max_event_bytes = 64u << 20;
// What is kept of a body while no event came, to be read whole if none ever does.
constexpr std::size_t max_plain_body_bytes = 32u << 20;

// Appends what fits below the limit, never half a character; false once the limit is reached.
// A comment, or a field of the event-stream format: "event", "id", "retry" (alone or before a colon).
bool is_event_stream_line(std::string_view line)
{
    if (line.starts_with(':'))
        return true;
    const auto name = line.substr(0, line.find(':'));
    return name == "event" || name == "id" || name == "retry";
}

bool append_error_body(std::string& body, std::string_view chunk)
{
    if (chunk.size() <= max_error_body_bytes - body.size()) {
        body.append(chunk);
        return true;
    }
    body.append(utf8_cut(chunk, max_error_body_bytes - body.size()));
    return false;
}

}  // namespace

StreamAnswer::StreamAnswer(std::string session_id, std::string earlier_text, SkillUseRecorder* skill_uses)
    : m_session_id(std::move(session_id)), m_earlier_text(std::move(earlier_text)), m_skill_uses(skill_uses)
{
}

void StreamAnswer::feed(std::string_view chunk)
{
    if (!m_events_read && !m_plain_cut) {
        m_plain_cut = chunk.size() > max_plain_body_bytes - m_plain.size();
        m_plain.append(chunk.substr(0, max_plain_body_bytes - m_plain.size()));
    }
    m_splitter.feed(chunk, [this](std::string_view event) { return handle_event(event); });
    if (m_events_read && !m_plain.empty())
        std::string().swap(m_plain);
}

void StreamAnswer::take_completion(CompletionMessage completion)
{
    add_content(completion.text);
    m_tool_calls = std::move(completion.tool_calls);
    if (completion.usage)
        m_usage = completion.usage;
    m_finish_reason = std::move(completion.finish_reason);
    m_finished = true;
}

bool StreamAnswer::handle_event(std::string_view event)
{
    if (m_error)
        return false;
    const auto data = sse_event_data(event, m_data);
    if (!data) {
        // A comment (a keep-alive) or an "event:" line says the body is an event stream too; a
        // page's blank lines do not.
        m_events_read = m_events_read || is_event_stream_line(event.substr(0, event.find('\n')));
        return true;
    }
    m_events_read = true;
    if (*data == "[DONE]") {
        m_done = true;
        return false;
    }
    auto delta = parse_stream_delta(*data);
    if (!delta)
        return true;
    if (delta->content)
        add_content(*delta->content);
    // A refusal is the answer's text: the model's words to the user, in place of an answer.
    if (delta->refusal)
        add_content(*delta->refusal);
    for (auto& piece : delta->tool_calls)
        add_tool_call_piece(std::move(piece));
    if (delta->usage)
        m_usage = delta->usage;
    if (delta->finished) {
        m_finished = true;
        m_finish_reason = std::move(delta->finish_reason);
    }
    if (delta->error) {
        m_error = std::move(delta->error);
        return false;
    }
    return true;
}

void StreamAnswer::add_content(const std::string& piece)
{
    m_content += piece;
    const auto slugs = find_skill_tags(m_content);
    if (m_skill_uses && !slugs.empty())
        m_skill_uses->note(slugs);
    if (m_session_id.empty())
        return;  // an answer read for no one's view
    std::string shown = m_earlier_text;
    shown += slugs.empty() ? m_content : strip_skill_tags(m_content);
    emit_chat_token(m_session_id, std::move(shown));
}

void StreamAnswer::add_tool_call_piece(ToolCallPiece piece)
{
    // The call a piece continues: the latest one at its index, or without an index the latest one.
    // Parallel calls do not always number their pieces (some send no index, some index 0 for
    // every call, some no id either), so a piece that carries an id other than that call's, or a
    // name while that call has its name and arguments already (and no id of the piece's own),
    // begins a call of its own.
    StreamedToolCall* call = nullptr;
    for (auto it = m_tool_calls.rbegin(); it != m_tool_calls.rend(); ++it)
        if (!piece.index || it->index == *piece.index) {
            call = &*it;
            break;
        }
    const bool other_id = call && piece.id && !call->id.empty() && *piece.id != call->id;
    const bool named_without_index = call && !piece.index && piece.name;
    const bool same_id = call && piece.id && *piece.id == call->id;
    const bool named_again = call && piece.name && !same_id && !call->name.empty() && !call->arguments.empty();
    if (call && !other_id && !named_without_index && !named_again) {
        if (piece.id)
            call->id = std::move(*piece.id);
        if (piece.name)
            call->name = std::move(*piece.name);
        call->arguments += piece.arguments;
        return;
    }
    std::uint64_t index = 0;
    if (piece.index) {
        index = *piece.index;
    } else {
        for (const auto& earlier : m_tool_calls)  // the next free slot
            index = std::max(index, earlier.index + 1);
    }
    m_tool_calls.push_back(StreamedToolCall{piece.id.value_or(""), piece.name.value_or(""),
                                            std::move(piece.arguments), index});
}

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

void append_event(const RoundHooks& hooks, std::string_view session_id, std::string_view kind, const json& data)
{
    if (hooks.append_session_event)
        hooks.append_session_event(session_id, kind, data);
}

}  // namespace

Result<RoundOutcome> run_provider_round(const ProviderClient& client, const ProviderRound& request, ChatAnswer& answer,
                                        const RoundHooks& hooks)
{
    const std::uint32_t shown_round = request.round + 1;
    const json no_tools = json::array();
    const json body = build_chat_request_body(request.model, *request.messages,
                                              request.tools ? *request.tools : no_tools, request.supports_tools);
    const auto stopped = [&] { return hooks.is_stopped && hooks.is_stopped(); };

    StreamAnswer streamed(request.session_id, answer.text, hooks.skill_uses);
    int status = 0;
    bool answered = false;      // a head was kept: what follows are items of the stream
    bool stop_seen = false;
    bool event_too_large = false;
    std::string error_body;
    std::optional<std::string> response_content_type;
    auto outcome = post_json_with_retry(
        client, request.url, request.api_key, body, request.session_id, hooks.retry, hooks.append_session_event,
        [&](const HttpHead& head) {
            answered = true;
            status = head.status;
            response_content_type = head.header("Content-Type");
            return true;
        },
        [&](std::string_view chunk) {
            if (!is_success(status))
                return append_error_body(error_body, chunk);
            if (stopped()) {
                stop_seen = true;
                return false;
            }
            streamed.feed(chunk);
            event_too_large = streamed.unsplit_bytes() > max_event_bytes;
            return !event_too_large && !streamed.error();
        });

    const auto add_usage = [&] {
        if (const auto& usage = streamed.usage()) {
            answer.usage.prompt_tokens += usage->prompt_tokens;
            answer.usage.completion_tokens += usage->completion_tokens;
            answer.usage.total_tokens += usage->total_tokens;
        }
    };
    // What the user saw of a round cut short stays with the answer.
    const auto keep_unfinished = [&] {
        answer.unfinished = streamed.content();
        add_usage();
    };
    // A refusal carries its HTTP status, which the page shows beside the body.
    const auto report = [&](const std::string& text, std::optional<int> refused_with = std::nullopt) {
        json payload = {{"error", text}, {"session_id", request.session_id}};
        if (refused_with)
            payload["status"] = *refused_with;
        emit_json_event("chat_error", payload);
        append_event(hooks, request.session_id, "SessionEnd", {{"reason", "error"}});
    };

    // A stop ends the request wherever it waits (for the head, a piece or a retry), so a transfer
    // that failed under a raised stop is the stop, not an error.
    if (stop_seen || (!outcome && stopped())) {
        spdlog::info("[chat] session {} stopped mid-stream round {}", request.session_id, shown_round);
        keep_unfinished();
        return RoundOutcome{RoundEnd::Stopped, {}, {}};
    }
    if (!answered) {
        // No head and no error cannot come from the client; it is reported as a failed request.
        const std::string text = outcome ? std::string("Unknown error") : outcome.error().text;
        report(text);
        return fail(fmt::format("请求 API 失败（第 {} 轮）: {}", shown_round, text),
                    outcome ? std::string("no response head") : outcome.error().detail);
    }
    if (!is_success(status)) {
        const std::string text = outcome ? error_body : std::string("Unknown error");
        report(text, status);
        return fail(fmt::format("API 返回错误（第 {} 轮）: {}", shown_round, text), fmt::format("HTTP {}", status));
    }
    if (const auto& reported = streamed.error()) {
        keep_unfinished();
        report(*reported);
        return fail(fmt::format("API 返回错误（第 {} 轮）: {}", shown_round, *reported), "error event in a 200 stream");
    }
    if (event_too_large) {
        const std::string text = fmt::format("单个流事件超过 {} MiB", max_event_bytes >> 20);
        keep_unfinished();
        report(text);
        return fail(fmt::format("读取流失败: {}", text));
    }
    if (!outcome) {
        const std::string& text = outcome.error().text;
        keep_unfinished();
        report(text);
        return fail(fmt::format("读取流失败: {}", text), outcome.error().detail);
    }

    if (!streamed.events_read()) {
        // No event at all: a body of another kind, read by its type.
        const auto content_type = response_content_type;
        const bool blank = trim_white_space(streamed.plain_body()).empty();
        const auto plain = streamed.plain_body_cut() ? PlainBody{} : read_plain_body(streamed.plain_body());
        if (plain.kind == PlainBodyKind::Completion) {
            streamed.take_completion(plain.completion);
        } else if (plain.kind == PlainBodyKind::Error) {
            report(plain.error);
            return fail(fmt::format("API 返回错误（第 {} 轮）: {}", shown_round, plain.error), "error body with status 200");
        } else if (!blank || !content_type || !content_type->starts_with("text/event-stream")) {
            const auto text = not_event_stream_text(content_type, streamed.plain_body());
            report(text);
            return fail(fmt::format("读取流失败: {}", text), "a 200 body that is no event stream");
        }
    }

    if (!streamed.complete()) {
        // The body ended at a closed connection without "[DONE]" or a finish reason: the answer
        // was cut on its way, and a tool call of it may be cut inside its arguments.
        const std::string text = "回答在结束前中断（未收到结束标记）";
        keep_unfinished();
        report(text);
        return fail(fmt::format("读取流失败: {}", text), "stream ended without [DONE] or a finish reason");
    }

    add_usage();
    RoundOutcome result{RoundEnd::Answered, streamed.content(), streamed.take_tool_calls()};
    if (finish_reason_cuts(streamed.finish_reason())) {
        // The user sees that the text stops short, and a call whose arguments were cut never runs.
        spdlog::warn("[chat] session {} round {} cut by finish_reason {}", request.session_id, shown_round,
                     streamed.finish_reason());
        const auto note = cut_answer_note(streamed.finish_reason());
        result.content += trim_white_space(result.content).empty() ? note : "\n\n" + note;
        std::string shown = answer.text;
        shown += strip_skill_tags(result.content);
        emit_chat_token(request.session_id, std::move(shown));
        for (auto& call : result.tool_calls)
            call.cut = true;
    }
    if (!trim_white_space(result.content).empty()) {
        if (!answer.text.empty())
            answer.text += "\n\n";
        answer.text += result.content;
        append_event(hooks, request.session_id, "AgentThought", {{"round", shown_round}, {"text", result.content}});
    }
    return result;
}

}  // namespace orvane::chat
