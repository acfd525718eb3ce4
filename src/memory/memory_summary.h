// Asks the language model of a tool's active provider to rewrite a memory file in a cleaner,
// structured form. Nothing is written: the page puts the answer into the editor for review.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <chrono>
#include <string>
#include <string_view>

namespace orvane::memory {

inline constexpr std::chrono::milliseconds summary_timeout{60'000};

// The fixed instruction with `file_content` inside a code fence.
std::string summary_instruction(std::string_view file_content);

// One non-streamed chat completion with the instruction, to the tool's provider; answers the
// model's text unchanged. Fails with get_tool_api_config's text, "请求 API 失败: {}", "API 返回错误:
// {}", "解析响应失败: {}" or "API 返回格式异常". The whole exchange is bounded by `timeout`.
// Blocking: call from a task.
Result<std::string> summarize_memory_file(const db::Database& database, std::string_view tool_id,
                                          std::string_view file_content,
                                          std::chrono::milliseconds timeout = summary_timeout);

}  // namespace orvane::memory
