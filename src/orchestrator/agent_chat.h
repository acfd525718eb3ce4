// Chats with a managed tool's own command-line agent: its program runs as a child in a process
// group of its own with three pipes; each user message is one line on its input, and what it
// prints goes to the page as "agent_chat_token" events, closed by "agent_chat_done" after 3 s of
// silence. Sessions live in one process-wide registry, in memory only. Any thread; blocking.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::orchestrator {

struct AgentCli {
    std::string executable;
    std::string display_name;
};
// The six tools whose command-line agents can be chatted with.
std::optional<AgentCli> agent_cli_for_tool(std::string_view tool_id);

// Milliseconds since 1970 in decimal; "0" for a clock before it.
std::string unix_millis_string();

// Whether the tool's program is in the tools folder or on PATH; fails for a tool without an agent.
Result<bool> agent_chat_check(const std::string& tool_id);
// Starts the agent in `cwd` (else the home folder) and answers the session id. An agent that ends
// within the settle delay fails the start with "启动 Agent 失败: Agent 进程已退出" and the start of
// its standard error.
Result<std::string> agent_chat_start(const std::string& tool_id, const std::optional<std::string>& cwd);
// Writes the message and a line feed to the agent's input.
Result<> agent_chat_send(const std::string& session_id, const std::string& message);
// Ends the agent's process group and forgets the session; an unknown id does nothing.
void agent_chat_stop(const std::string& session_id);
// [{"session_id", "tool_id", "tool_name", "cwd"}]
ordered_json agent_chat_list();

}  // namespace orvane::orchestrator
