/*
 * Turns chat text and tool calls into the JSON that a provider message carries, and reads tool
 * names back out of such JSON. Text is scanned once from left to right for inline images, and the
 * stretches between them become trimmed text parts. The two tool-call functions share one shape,
 * but the reading side checks each level before it goes deeper.
 */
#include "chat/prompt/message_builder.h"

#include "core/json.h"
#include "core/text/text_trim.h"

#include <re2/re2.h>

namespace orvane::chat {

namespace {

void append_text_part(json& parts, std::string_view segment)
{
    const std::string_view trimmed = trim_white_space(segment);
    if (!trimmed.empty())
        parts.push_back({{"type", "text"}, {"text", std::string(trimmed)}});
}

}  // namespace

json build_user_content(std::string_view text)
{
    // The dot stops at a line break; the URL runs to the first ")".
    // Never destroyed, as every pattern here: a thread may still match while the process exits.
    static const RE2& inline_image = *new RE2(R"re(!\[.*?\]\((data:image/[^)]+)\))re");
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match[2];
    json parts = json::array();
    std::size_t segment_start = 0;
    std::size_t at = 0;
    // `input` covers the whole text while `at` moves, so match pointers give offsets into `text`.
    // In "Hi ![a](data:image/x) yo" the match starts at 3 and is 18 bytes long, so segment_start
    // becomes 21 and " yo" is left for the tail.
    while (at <= text.size() &&
           inline_image.Match(input, at, text.size(), RE2::UNANCHORED, match, 2)) {
        const auto match_start = static_cast<std::size_t>(match[0].data() - text.data());
        append_text_part(parts, text.substr(segment_start, match_start - segment_start));
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", std::string(match[1].data(), match[1].size())}}}});
        segment_start = match_start + match[0].size();
        at = segment_start;  // a match is never empty, so this always advances
    }
    // Text parts are added only beside an image up to here, so an empty array means that no image
    // matched.
    if (parts.empty())
        return json(std::string(text));
    append_text_part(parts, text.substr(segment_start));
    return parts;
}

json tool_calls_to_json(std::span<const StreamedToolCall> calls)
{
    json array = json::array();
    for (const auto& call : calls)
        array.push_back({{"id", call.id},
                         {"type", "function"},
                         {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    return array;
}

std::vector<std::string> tool_call_names(const json& tool_calls)
{
    std::vector<std::string> names;
    if (!tool_calls.is_array())
        return names;
    for (const auto& call : tool_calls) {
        if (!call.is_object())
            continue;
        const auto function = call.find("function");
        if (function == call.end() || !function->is_object())
            continue;
        const auto name = function->find("name");
        if (name != function->end() && name->is_string())
            names.push_back(name->get<std::string>());
    }
    return names;
}

}  // namespace orvane::chat
