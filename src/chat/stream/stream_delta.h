// What one server-sent event of a streamed chat completion brings: a piece of content, pieces of
// tool calls and the usage figures. Only these fields are read; anything else is ignored.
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
    std::uint64_t index = 0;            // a non-negative integer "index", else 0
    std::optional<std::string> id;      // only a non-empty string
    std::optional<std::string> name;    // only a non-empty "function"."name"
    std::string arguments;              // "function"."arguments" when a string, else empty
};

struct StreamDelta {
    std::optional<std::string> content;  // choices[0].delta.content when a string (also empty)
    std::vector<ToolCallPiece> tool_calls;
    std::optional<TokenUsage> usage;     // a top-level "usage" object; unusable figures count 0
};

// Reads the data of one event; none when it is not JSON (the event is skipped).
std::optional<StreamDelta> parse_stream_delta(std::string_view data);

}  // namespace orvane::chat
