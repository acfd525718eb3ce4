// Chats with a managed tool's own command-line agent. A CLI with a non-interactive form (Claude
// Code, Codex, Gemini CLI, OpenCode) runs once per message in that form, reading the message on its
// standard input, and the conversation goes on through the CLI's own resume option; any other runs
// as one child for the session that takes each message as a line. What the CLI prints goes to the
// page as "agent_chat_token" events (joined, at most one per 50 ms), closed by "agent_chat_done" at
// the end of the run (or after 3 s of silence for a line-driven CLI); a run that fails says so with
// the first lines of the CLI's standard error. Sessions live in one process-wide registry, in memory
// only. Any thread; blocking.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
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

// The most of one reply kept for "agent_chat_done" and sent as tokens; what comes after it is read
// and dropped.
inline constexpr std::size_t max_agent_reply_bytes = 8u << 20;
// How long a message may wait to be taken in by a CLI that does not read its input.
inline constexpr std::chrono::milliseconds agent_message_write_limit{10'000};

// Whether the tool's program is in the tools folder or on PATH; fails for a tool without an agent.
Result<bool> agent_chat_check(const std::string& tool_id);
// Opens a session in `cwd`, else `default_folder`, else the home folder, and answers its id. A
// folder that does not exist fails the start ("启动 Agent 失败: 工作目录不存在: {folder}"). A
// line-driven agent is started at once, and one that ends within the settle delay fails the start
// with "启动 Agent 失败: Agent 进程已退出" and the start of its standard error.
Result<std::string> agent_chat_start(const std::string& tool_id, const std::optional<std::string>& cwd,
                                     const std::optional<std::string>& default_folder = std::nullopt);
// Hands one message to the agent: a run of its own, with the message on its input, or a line on
// the session's agent. Fails with "Agent 会话不存在或已关闭", "Agent 进程已退出", "Agent 正在回复上一条消息",
// "启动 Agent 失败: {}", or "写入 stdin 失败: {}" when the agent does not take the message within
// agent_message_write_limit (or it is stopped meanwhile).
Result<> agent_chat_send(const std::string& session_id, const std::string& message);
// Ends the agent's run (its process group) and forgets the session; an unknown id does nothing.
void agent_chat_stop(const std::string& session_id);
// [{"session_id", "tool_id", "tool_name", "cwd"}]
ordered_json agent_chat_list();

}  // namespace orvane::orchestrator
