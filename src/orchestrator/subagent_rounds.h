// The rounds of one sub-agent run: one non-streamed request per round with the whole conversation,
// the tool calls it asks for run one by one through the tool dispatch, and the guards that keep a
// run short (8 rounds, a token budget, the loop guard, the user's stop).
#pragma once
#include "chat/loop/loop_detector.h"
#include "chat/stream/provider_request.h"
#include "core/json.h"
#include "orchestrator/delegation.h"
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::orchestrator {

inline constexpr std::uint32_t subagent_max_rounds = 8;
inline constexpr std::int64_t subagent_token_budget = 60'000;

// One run's state: filled by the set-up, carried and updated through the rounds, read by the report.
struct SubAgentRun {
    std::chrono::steady_clock::time_point started;
    const SubagentServices* services = nullptr;
    std::string session_id;
    std::optional<std::uint64_t> stops_at_start;  // the session's stop count when the chat began; none: the flag alone
    std::string node_id;
    std::string parent_id;
    std::uint32_t parent_round = 0;
    std::string mode;  // normalised
    std::string task;
    std::string api_key;
    std::string model;
    std::string url;
    bool tools_supported = true;
    json messages = json::array();
    json tools = json::array();
    chat::ProviderClient client;

    std::uint32_t round = 0;  // 0 to 7
    std::uint32_t tool_calls_made = 0;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::string final_text;
    chat::SignatureWindow loop_ring;
    bool loop_hint_given = false;
    bool budget_hint_given = false;
};

struct SubAgentRoundOutcome {
    bool finished = true;
    std::string aborted_text;  // the run's whole result when not finished
};

struct SubAgentToolCall {
    std::string id;
    std::string name;  // never empty
    std::string arguments;
    bool cut = false;  // the answer was cut by its length limit or a filter: the call does not run
};

// Never fails otherwise: every problem is an aborted outcome with its text.
SubAgentRoundOutcome run_subagent_rounds(SubAgentRun& run);

}  // namespace orvane::orchestrator
