// One round of a chat against the provider: the request posted with retry, the streamed answer
// read as server-sent events into the round's text, tool calls and usage, and "chat_token" events
// showing the growing answer while it arrives.
#pragma once
#include "chat/stream/provider_request.h"
#include "chat/stream/retry.h"
#include "chat/loop/session_events.h"
#include "chat/stream/completion_message.h"
#include "chat/stream/sse_stream.h"
#include "chat/stream/stream_delta.h"
#include "chat/stream/streamed_tool_call.h"
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::chat {

class SkillUseRecorder;

// The answer of one round while it streams. Each content piece sends "chat_token" with
// {"content": the earlier rounds' text immediately followed by this round's text without skill
// tags, "session_id"}. Not thread-safe: owned by the chat's task.
class StreamAnswer {
public:
    // `earlier_text`: the answer text of the earlier rounds, as kept. `skill_uses` (may be null)
    // hears the slugs of the round's skill tags after every content piece. Without a session id
    // no "chat_token" is sent (a whole body read afterwards, as a sub-agent reads one).
    StreamAnswer(std::string session_id, std::string earlier_text, SkillUseRecorder* skill_uses);

    // Splits the chunk into events and handles them; an event with the data "[DONE]" ends the
    // splitting of this chunk (what follows waits for the next chunk), and so does an error event,
    // after which the answer reads nothing more.
    void feed(std::string_view chunk);

    // Decoded bytes of an event not yet ended by a blank line.
    std::size_t unsplit_bytes() const { return m_splitter.pending().size(); }
    const std::string& content() const { return m_content; }
    const std::vector<StreamedToolCall>& tool_calls() const { return m_tool_calls; }
    std::vector<StreamedToolCall> take_tool_calls() { return std::move(m_tool_calls); }
    // The last usage figures the answer carried: a provider may repeat them in several chunks,
    // and they count once per answer.
    const std::optional<TokenUsage>& usage() const { return m_usage; }
    // Whether the answer said it was complete: "[DONE]", or a finish reason. A stream that ends
    // without either was cut on its way (a proxy that ends the body by closing the connection).
    bool complete() const { return m_done || m_finished; }
    // The last finish reason the answer gave ("stop", "tool_calls", "length", …); empty without one.
    const std::string& finish_reason() const { return m_finish_reason; }
    // The message of the first error event: the provider failed the round inside its stream.
    const std::optional<std::string>& error() const { return m_error; }

    // Whether any event came (one with data, a comment, an "event:" line). A body that ends without
    // one was no event stream: its bytes
    // as they came (up to a bound; `plain_body_cut` past it) are read by read_plain_body.
    bool events_read() const { return m_events_read; }
    const std::string& plain_body() const { return m_plain; }
    bool plain_body_cut() const { return m_plain_cut; }
    // Takes a whole completion as the round's answer: its text shown and kept as the streamed text
    // is, its tool calls, usage and finish reason.
    void take_completion(CompletionMessage completion);

private:
    bool handle_event(std::string_view event);
    void add_content(const std::string& piece);
    void add_tool_call_piece(ToolCallPiece piece);

    std::string m_session_id;
    std::string m_earlier_text;
    SkillUseRecorder* m_skill_uses;
    SseSplitter m_splitter;
    std::string m_content;
    std::vector<StreamedToolCall> m_tool_calls;  // in order of first appearance
    std::optional<TokenUsage> m_usage;
    std::string m_data;  // an event's data lines joined, when it has several
    bool m_done = false;
    bool m_finished = false;
    std::string m_finish_reason;
    std::optional<std::string> m_error;
    bool m_events_read = false;
    std::string m_plain;
    bool m_plain_cut = false;
};

// What the rounds of one chat add up; kept by the chat for its whole run.
struct ChatAnswer {
    std::string text;   // every round's text, rounds joined by "\n\n", skill tags still in
    TokenUsage usage;   // sums over the rounds
    // What a round cut short by a stop or a failure had streamed, skill tags still in: the user has
    // seen it, so the chat keeps it with the answer.
    std::string unfinished;
};

// One round's request.
struct ProviderRound {
    std::string url;  // chat_completions_url of the provider's base URL
    std::string api_key;
    std::string model;
    std::string session_id;
    const json* messages = nullptr;  // the chat's message list as it stands; never null
    const json* tools = nullptr;     // the tool list offered; may be null
    bool supports_tools = true;
    std::uint32_t round = 0;  // from 0; texts and records show round + 1
};

struct RoundHooks {
    AppendSessionEvent append_session_event;  // may be empty
    std::function<bool()> is_stopped;         // the session's stop flag; may be empty
    SkillUseRecorder* skill_uses = nullptr;
    RetryPolicy retry;                        // the chat allows 2 retries
};

enum class RoundEnd { Answered, Stopped };

struct RoundOutcome {
    RoundEnd end = RoundEnd::Answered;
    std::string content;                     // the round's text, untrimmed
    std::vector<StreamedToolCall> tool_calls;  // marked `cut` when the finish reason cut the answer
};

// Sends the round's request and reads its answer. On an answer, adds the round's text (when not
// only white space) to `answer.text`, its usage to `answer.usage`, and appends "AgentThought".
// A finish reason that cut the answer ("length", "content_filter") adds cut_answer_note to the
// text, on a line of its own, and marks every tool call of the round `cut`: none of them runs.
// A 200 body that ends with no event is read by read_plain_body: a completion is the answer, an
// error body fails as an error event does, anything else fails with not_event_stream_text.
// A stop seen on a received piece answers RoundEnd::Stopped; the caller ends the chat. Failures
// send "chat_error" {"error", "session_id", and for an error status "status"}, append "SessionEnd"
// "error" and answer the chat's error text: "请求 API 失败（第 N 轮）: …", "API 返回错误（第 N 轮）: …" (an error status, or an error
// event inside the stream) or "读取流失败: …" (also a stream that ended without saying it was
// complete: none of its tool calls runs). After a stop or a failure, what the round had streamed is
// in `answer.unfinished` and the usage it had brought is added to `answer.usage`. Blocking: runs on
// the chat's task.
Result<RoundOutcome> run_provider_round(const ProviderClient& client, const ProviderRound& request, ChatAnswer& answer,
                                        const RoundHooks& hooks);

}  // namespace orvane::chat
