// Runs the tool calls of a chat round: delegation to a sub-agent, a plugin tool through the
// dispatch, or a skill, each to a result text; and the read-only calls of a round all at once.
#pragma once
#include "chat/prompt/chat_skills.h"
#include "chat/stream/streamed_tool_call.h"
#include "core/json_fwd.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class ChildGroupSet;
}
namespace orvane::commands {
class AppHandle;
}
namespace orvane::db {
class Database;
}

namespace orvane::chat {

// What a "delegate_agent" call asks of a sub-agent.
struct DelegationRequest {
    std::string subagent_id;  // "sub-" followed by the call's id
    std::string call_id;
    std::string mode;         // "general" when the model sent none
    std::string task;
    std::optional<std::string> context;
    std::string tool_id;
    std::string session_id;
    std::optional<std::uint64_t> stops_at_start;  // the session's stop count when the chat began; none: the flag alone
    std::uint32_t round = 0;  // from 1
};
// What a sub-agent hands back: its report, and the tokens its provider reported for the run (which
// count in the chat's budget; the sub-agent stores them as usage itself).
struct SubagentReport {
    std::string text;
    std::int64_t tokens = 0;
};
// Runs one sub-agent to its report; failures come back as report texts. Called on the chat's task.
using RunSubagent = std::function<SubagentReport(const DelegationRequest&)>;

// What every call of a chat round is run with. The pointers outlive the round.
struct ToolCallContext {
    commands::AppHandle* app = nullptr;
    const db::Database* db = nullptr;
    std::string tool_id;
    std::string session_id;
    std::optional<std::uint64_t> stops_at_start;  // the session's stop count when the chat began; none: the flag alone
    std::string window_label;     // the window that started the chat: its page answers the permission prompts
    std::function<bool()> stopped;  // the chat's stop, which withdraws a waiting prompt; empty: never
    std::uint32_t round = 0;  // from 1
    RunSubagent run_subagent;
    std::span<const skills::InstalledSkill> installed_skills;
    std::filesystem::path skills_folder;
    ChildGroupSet* children = nullptr;  // the chat's: the groups its commands and scripts start join it
};

struct ToolCallResult {
    std::string name;
    std::string arguments;
    std::string result;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t index = 0;  // the call's index in the round
    std::int64_t subagent_tokens = 0;  // a delegation's: what its sub-agent's provider reported
};

// list_dir, read_file, web_fetch, grep_files, find_files, web_search and memory_search.
bool is_read_only_tool(std::string_view name);

// What a call's result puts into the conversation. The fixed tools bound their own results; those
// of the others (MCP servers, plugins, skills, a sub-agent's report) may be megabytes, which a
// provider refuses or bills with every later round, so they are cut to tool_result_limit bytes at a
// character and marked as read_file marks its cut ("[输出已截断，共 N 字符，显示前 M 字符]").
inline constexpr std::size_t tool_result_limit = 30'000;
std::string bounded_tool_result(std::string_view tool_name, std::string result);

// The arguments a call runs with: a JSON object, or nothing at all (empty text) as an empty one;
// none for any other text (a cut call, two calls' arguments run together, a bare value).
std::optional<json> call_arguments(std::string_view text);
// Why a call is answered without running: it was `cut` with its answer, or its arguments are no
// JSON object ("参数不是有效的 JSON"); none when it may run.
std::optional<std::string> unrunnable_call_text(bool cut, std::string_view arguments);

// Runs one call and answers its result, bounded as above; never fails: a call that may not run
// (unrunnable_call_text) is answered with that text. Blocking: on the chat's task.
ToolCallResult execute_tool_call(const ToolCallContext& context, const StreamedToolCall& call);

// Runs the read-only calls of `calls` at the same time and answers their results in call order
// (empty at once when there are none). No stop check.
std::vector<ToolCallResult> run_read_only_calls(const ToolCallContext& context, std::span<const StreamedToolCall> calls);

}  // namespace orvane::chat
