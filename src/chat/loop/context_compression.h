// Keeps the provider message list small: once it holds too many uncompressed tool rounds or too
// many bytes, the texts of the oldest tool rounds are replaced by short placeholders. A round's
// placeholder is recognised by its text, so it is never compressed or counted twice.
#pragma once
#include "chat/loop/tool_activity.h"
#include "core/json_fwd.h"
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::chat {

// What the chat loop passes after each round that ran tools.
constexpr std::size_t default_round_limit = 8;
constexpr std::size_t default_size_limit = 200'000;  // bytes of UTF-8

// An assistant message whose text content starts with "[第" and holds "已压缩".
bool is_compressed_tool_round(const json& message);

// Bytes of every text "content" plus every "function"."arguments" text of the "tool_calls".
std::size_t estimate_context_size(const json& messages);

// Compresses the oldest uncompressed tool rounds of `messages` (an array, changed in place) until
// at most `size_limit` bytes and `round_limit` uncompressed rounds remain, compressing at most all
// but one round per call. When it compressed any, sends event "tool_exec" (name "context_compress")
// and stores one activity row through `store` (may be empty). Never fails; answers how many rounds
// it compressed. Runs on the chat's task.
std::size_t compress_context(json& messages, std::size_t round_limit, std::size_t size_limit, std::uint32_t round,
                             std::string_view session_id, const StoreToolActivity& store);

}  // namespace orvane::chat
