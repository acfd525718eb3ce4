// Delegation of a sub-task to a sub-agent: the tool the model is offered for it and the run of
// one sub-agent to its report.
#pragma once
#include "core/json_fwd.h"
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::commands {
class AppHandle;
}
namespace orvane::db {
class Database;
}

namespace orvane::orchestrator {

// The definition of "delegate_agent" with the parameters mode ("general", "plan" or "build"), task
// and context.
json delegate_tool_schema();

struct SubagentTask {
    std::string tool_id;
    std::string session_id;
    std::string subagent_id;  // "sub-" followed by the delegating call's id
    std::string call_id;
    std::string mode;         // as the model sent it
    std::string task;
    std::optional<std::string> context;
    std::uint32_t round = 0;  // the chat's round, from 1
};

// Runs the sub-agent to its end and answers its report. Failures and a user stop come back as
// report texts. Blocking: runs on the chat's task.
std::string run_subagent(commands::AppHandle* app, const db::Database& db, const SubagentTask& task);

}  // namespace orvane::orchestrator
