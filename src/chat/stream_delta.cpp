/*
 * Turns one chunk of a streamed chat answer from JSON text into a StreamDelta. The first choice's
 * `delta` supplies the text and the tool call pieces, and the top-level `usage` supplies the token
 * counts. Lookups go through member, which answers null for an absent key or a value that is not
 * an object, so a missing or mistyped field just leaves its default. Only text that is not valid
 * JSON rejects the whole chunk.
 */
#include "chat/stream_delta.h"

#include "core/json.h"

#include <limits>

namespace orvane::chat {

namespace {

// The result points into `object`, so it may be used only while that object lives.
const json* member(const json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> non_empty_string(const json* value)
{
    // An empty string counts as absent: `"id": ""` reads the same as no id.
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
        return value->get<std::string>();
    return std::nullopt;
}

// An integer within the signed 64-bit range, else 0 (missing, fractional, too large, not a number).
std::int64_t usage_figure(const json& usage, std::string_view key)
{
    const json* value = member(usage, key);
    if (!value)
        return 0;
    // Tested first because is_number_integer is also true for unsigned values.
    // 9223372036854775808, one above the signed maximum, gives 0 here instead of wrapping to a
    // negative count.
    if (value->is_number_unsigned()) {
        const auto figure = value->get<std::uint64_t>();
        return figure <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(figure)
                   : 0;
    }
    return value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

ToolCallPiece read_tool_call_piece(const json& piece)
{
    ToolCallPiece read;
    const json* index = member(piece, "index");
    // The parser stores a non-negative integer as unsigned, so a parsed index such as 0 takes this
    // branch. -1, 1.5 or "0" matches neither branch and leaves the default index.
    if (index && index->is_number_unsigned())
        read.index = index->get<std::uint64_t>();
    else if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0)
        read.index = static_cast<std::uint64_t>(index->get<std::int64_t>());
    read.id = non_empty_string(member(piece, "id"));
    if (const json* function = member(piece, "function")) {
        read.name = non_empty_string(member(*function, "name"));
        if (const json* arguments = member(*function, "arguments"); arguments && arguments->is_string())
            read.arguments = arguments->get<std::string>();
    }
    return read;
}

}  // namespace

std::optional<StreamDelta> parse_stream_delta(std::string_view data)
{
    // The `false` turns parse exceptions off; malformed text comes back as a discarded value
    // instead.
    const json value = json::parse(data, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    StreamDelta delta;
    const json* choices = member(value, "choices");
    // The emptiness check must come before `[0]`, which is undefined on an empty const array. A
    // chunk with `"choices": []` still goes on to have its usage read.
    if (choices && choices->is_array() && !choices->empty()) {
        if (const json* inner = member((*choices)[0], "delta"); inner && inner->is_object()) {
            if (const json* content = member(*inner, "content"); content && content->is_string())
                delta.content = content->get<std::string>();
            if (const json* calls = member(*inner, "tool_calls"); calls && calls->is_array()) {
                for (const auto& piece : *calls)
                    delta.tool_calls.push_back(read_tool_call_piece(piece));
            }
        }
    }
    if (const json* usage = member(value, "usage"); usage && usage->is_object())
        delta.usage = TokenUsage{usage_figure(*usage, "prompt_tokens"), usage_figure(*usage, "completion_tokens"),
                                 usage_figure(*usage, "total_tokens")};
    return delta;
}

}  // namespace orvane::chat
