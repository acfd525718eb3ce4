// Bodies of the multi-agent discussion commands (run the agents, summarise, keep discussions) and of
// the CLI agent chat.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

Result<ordered_json> run_subagents(Context& context, const json& args);
Result<ordered_json> summarize_discussion(Context& context, const json& args);
Result<ordered_json> save_multiagent_session(Context& context, const json& args);
Result<ordered_json> get_multiagent_sessions(Context& context, const json& args);
Result<ordered_json> get_multiagent_results(Context& context, const json& args);
Result<ordered_json> delete_multiagent_session(Context& context, const json& args);

// agent_chat.cpp
Result<ordered_json> agent_chat_check(Context& context, const json& args);
Result<ordered_json> agent_chat_start(Context& context, const json& args);
Result<ordered_json> agent_chat_send(Context& context, const json& args);
Result<ordered_json> agent_chat_stop(Context& context, const json& args);
Result<ordered_json> agent_chat_list(Context& context, const json& args);

}  // namespace orvane::commands
