// Delegation of a sub-task to a sub-agent: the tool the chat's model is offered for it, the three
// modes, and the run of one sub-agent from its set-up to its report.
#pragma once
#include "chat/loop/tool_execution.h"
#include "chat/stream/retry.h"
#include "core/json_fwd.h"
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class CancelToken;
}
namespace orvane::commands {
class AppHandle;
}
namespace orvane::db {
class Database;
}
namespace orvane::mcp {
class McpRegistry;
}
namespace orvane::ext_plugins {
class ExternalPluginRegistry;
}

namespace orvane::orchestrator {

// The definition of "delegate_agent" with the parameters mode ("general", "plan" or "build"), task
// and context.
json delegate_tool_schema();

// "plan" and "build" as they stand (exact case); any other text, the empty one too, is "general".
std::string_view normalize_subagent_mode(std::string_view mode);
// "执行" for build, "规划" for plan, "调研" for every other mode.
std::string_view subagent_mode_label(std::string_view mode);
// The built-in tools a mode offers: eleven for build, the seven read-only ones otherwise.
std::vector<std::string> subagent_tool_whitelist(std::string_view mode);
// The mode's role text, a blank line and the rules every sub-agent follows.
std::string subagent_mode_prompt(std::string_view mode);

struct SubagentTask {
    std::string tool_id;      // the chat's managed tool: its provider serves the run
    std::string session_id;   // the chat's session: its stop flag, trace nodes and activity rows
    std::string subagent_id;  // "sub-" followed by the delegating call's id: the run's trace node
    std::string call_id;      // the delegating call: the trace node's parent
    std::string mode;         // as the model sent it
    std::string task;
    std::optional<std::string> context;
    std::uint32_t round = 0;  // the chat's round, from 1
    std::optional<std::uint64_t> stops_at_start;  // the session's stop count when the chat began; none: the flag alone
};

// What a run reaches outside itself. Shared pointers, because a refresh that outlives its time
// limit goes on alone and must keep what it uses.
struct SubagentServices {
    std::shared_ptr<db::Database> db;       // never null
    std::shared_ptr<commands::AppHandle> app;  // may be null
    std::shared_ptr<mcp::McpRegistry> mcp;  // may be null: no MCP tools
    ext_plugins::ExternalPluginRegistry* plugins = nullptr;  // null: the process's registry
    const CancelToken* cancel = nullptr;    // the chat task's token: ends a request or a retry wait
    // How long the MCP discovery and the plugin connection are waited for, both together and at
    // most mcp::agent_discovery_wait of it.
    std::chrono::milliseconds refresh_timeout{25'000};
    std::chrono::milliseconds request_timeout{180'000};
    chat::RetryPolicy retry;
};

// Runs the sub-agent to its end and answers its report: "【子Agent(label) 汇报｜…】" and the final
// answer, with the tokens its provider reported (also for a run that failed or was stopped after
// some answers). Every failure, a user stop and a switched-off "subagent.spawn" come back as texts
// instead.
// Sends the run's trace nodes and, per tool call, "tool_exec" and a tool trace node, and stores the
// calls as tool activity of the chat's round. Blocking: runs on the chat's task; several may run at once.
chat::SubagentReport run_subagent(const SubagentServices& services, const SubagentTask& task);

}  // namespace orvane::orchestrator
