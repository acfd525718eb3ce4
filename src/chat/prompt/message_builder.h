// Pieces of the provider message list in the OpenAI chat form: a user message's inline images as
// content parts, and the "tool_calls" array of an assistant turn.
#pragma once
#include "chat/stream/streamed_tool_call.h"
#include "core/json_fwd.h"
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::chat {

// The text as a JSON string when it has no inline image "![alt](data:image/...)"; else an array
// of parts: the trimmed non-empty text between images as {"type": "text", "text"} and each image
// as {"type": "image_url", "image_url": {"url"}}, in order. The alternative text is dropped.
json build_user_content(std::string_view text);

// One {"id", "type": "function", "function": {"name", "arguments"}} per call, in order; the
// arguments stay the text as streamed, valid JSON or not.
json tool_calls_to_json(std::span<const StreamedToolCall> calls);

// The "function"."name" texts of a "tool_calls" array, in order; elements without one are skipped.
std::vector<std::string> tool_call_names(const json& tool_calls);

}  // namespace orvane::chat
