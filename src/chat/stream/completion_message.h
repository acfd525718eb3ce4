// How a provider's answer is read when it is not a stream of events: a whole chat completion (a
// provider that ignores "stream": true, or a sub-agent's round, which asks for one), an error body
// sent with 200, or something else altogether (a captive portal's page, NDJSON, a compressed body).
// Also the typed pieces a "content" may be given as, shared with the streamed reading.
#pragma once
#include "chat/stream/stream_delta.h"
#include "chat/stream/streamed_tool_call.h"
#include "core/json_fwd.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::chat {

// A "content" given as an array of typed pieces, as some reasoning models send it: "text" pieces
// (and "refusal" ones) are the answer's text, "thinking" and "reasoning" pieces its reasoning (their
// text a string or itself such an array). Other pieces and elements are skipped.
void read_content_parts(const json& parts, std::string& text, std::string& reasoning);

// choices[0] of a whole completion.
struct CompletionMessage {
    std::string text;       // "content" (a string or typed pieces), else "refusal"
    std::string reasoning;  // "reasoning_content", and the reasoning pieces of "content"
    std::vector<StreamedToolCall> tool_calls;  // those with a name, indexed in order
    std::string finish_reason;
    std::optional<TokenUsage> usage;
};

// The error of a top-level "error" member: its "message" when a non-empty string, a string error
// as it stands, else the member's JSON text.
std::string provider_error_text(const json& error);

enum class PlainBodyKind { Completion, Error, Other };

struct PlainBody {
    PlainBodyKind kind = PlainBodyKind::Other;
    CompletionMessage completion;  // Completion
    std::string error;             // Error: the provider's words
};

// Reads a body that is not an event stream: a JSON object with "choices" is a completion, one with
// "error" the provider's error; anything else is Other.
PlainBody read_plain_body(std::string_view body);

// "服务器返回的不是事件流（Content-Type: …）" and the body's first bytes, control bytes escaped.
std::string not_event_stream_text(const std::optional<std::string>& content_type, std::string_view body);

// Whether a finish reason says the answer was cut before its end: "length" (the output limit, or
// "max_tokens" as relays pass on the Anthropic form) or "content_filter" (the provider's filter).
bool finish_reason_cuts(std::string_view finish_reason);
// The note that marks such an answer's text, on a line of its own after it.
std::string cut_answer_note(std::string_view finish_reason);

}  // namespace orvane::chat
