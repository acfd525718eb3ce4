// What one server-sent event of a streamed chat completion brings: a piece of content or of
// reasoning, pieces of tool calls, the usage figures, the finish reason and an error the provider
// reports inside the stream. Only these fields are read; anything else is ignored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::chat {

struct TokenUsage {
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t total_tokens = 0;

    bool operator==(const TokenUsage&) const = default;
};

struct ToolCallPiece {
    // A non-negative integer "index"; 0 when it is another value; none when the piece has no "index".
    std::optional<std::uint64_t> index;
    std::optional<std::string> id;      // only a non-empty string
    std::optional<std::string> name;    // only a non-empty "function"."name"
    std::string arguments;              // "function"."arguments" when a string, its JSON text when an object, else empty
};

struct StreamDelta {
    // choices[0].delta.content when a string (also empty), or the text of its typed pieces when an
    // array (read_content_parts), whose reasoning pieces join `reasoning`.
    std::optional<std::string> content;
    std::optional<std::string> reasoning;  // choices[0].delta.reasoning_content when a string
    std::optional<std::string> refusal;  // choices[0].delta.refusal when a string: the answer's text too
    std::vector<ToolCallPiece> tool_calls;
    std::optional<TokenUsage> usage;     // a top-level "usage" object; unusable figures count 0
    bool finished = false;               // choices[0].finish_reason is a non-empty string
    std::string finish_reason;           // that string
    // A top-level "error" object, as relays report a failure inside a stream that began with 200:
    // its "message" when that is a non-empty string, else the object's JSON text.
    std::optional<std::string> error;
};

// Reads the data of one event; none when it is not JSON (the event is skipped).
std::optional<StreamDelta> parse_stream_delta(std::string_view data);

}  // namespace orvane::chat
