// The state of one chat from its start to its end, owned by the chat's task. Holds JSON by value,
// so it includes the full JSON header: include it only from .cpp files.
#pragma once
#include "chat/loop/loop_detector.h"
#include "chat/stream/stream_answer.h"
#include "chat/loop/tool_execution.h"
#include <nlohmann/json.hpp>
#include <cstdint>
#include <string>

namespace orvane::chat {

// The guards' limits.
constexpr std::uint32_t max_chat_rounds = 15;
constexpr std::int64_t chat_token_budget = 200'000;

struct ChatRun {
    std::string session_id;
    std::string tool_id;
    std::string new_message;
    std::string api_key;
    std::string base_url;
    std::string model;
    std::int64_t user_message_id = 0;  // the stored message that began this chat

    json messages = json::array();  // system prompt, stored history, then what the rounds add
    json tools = json::array();
    bool supports_tools = true;

    SignatureWindow signatures;
    bool loop_hint_given = false;
    bool budget_hint_given = false;
    std::string end_reason = "completed";  // or "budget_exceeded", "loop_detected"
    std::uint32_t round = 0;               // from 0; texts and records show round + 1
    ChatAnswer answer;                     // the rounds' text and usage sums
    // What the sub-agents' providers reported: it counts in the budget, and each sub-agent stores
    // it as usage itself.
    std::int64_t subagent_tokens = 0;

    ToolCallContext tool_context;          // its round is set per round
};

}  // namespace orvane::chat
