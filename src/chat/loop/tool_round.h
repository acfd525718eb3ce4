// One chat round that asked for tools: the calls recorded, run (the read-only ones together, the
// others one by one with a stop check before each), reported and added to the conversation, then
// the loop guard and the token budget, each of which hints once and ends the chat the next time.
#pragma once
#include "chat/loop/chat_run.h"
#include <string_view>
#include <vector>

namespace orvane::chat {

enum class ToolRoundEnd {
    Continue,  // go on with the next round
    Forced,    // the end reason is set; the chat ends normally with the answer so far
    Stopped,   // the user stopped the chat before a one-by-one call; the caller ends it
};

// `calls` holds at least one call. Never fails: tools answer texts. Blocking: on the chat's task.
ToolRoundEnd run_tool_round(ChatRun& run, std::string_view content, const std::vector<StreamedToolCall>& calls);

// The first 300 characters (code points) of a result.
std::string result_preview(std::string_view result);

}  // namespace orvane::chat
