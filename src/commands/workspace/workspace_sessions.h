// Bodies of the terminal, snippet and sandbox commands. Each answers its operation's value or
// error text unchanged. Terminal and sandbox commands run as tasks; execute_code on the command
// thread.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

Result<ordered_json> create_terminal_session(Context& context, const json& args);  // toolId, cwd? → id
Result<ordered_json> write_terminal(Context& context, const json& args);           // sessionId, data
Result<ordered_json> resize_terminal(Context& context, const json& args);          // sessionId, cols, rows
Result<ordered_json> list_terminals(Context& context, const json& args);           // → [{session_id, tool_id, tool_name}]
Result<ordered_json> close_terminal(Context& context, const json& args);           // sessionId
Result<ordered_json> execute_code(Context& context, const json& args);  // language, code, timeoutSecs, stdinInput? → text
Result<ordered_json> create_sandbox_session(Context& context, const json& args);  // → id
Result<ordered_json> get_sandbox_info(Context& context, const json& args);        // sessionId → {dir, files, session_id}
Result<ordered_json> list_sandbox_sessions(Context& context, const json& args);   // → [{dir, session_id}]
Result<ordered_json> execute_sandbox_code(Context& context, const json& args);  // sessionId, code, language, timeoutSecs?
Result<ordered_json> stop_sandbox(Context& context, const json& args);          // sessionId
Result<ordered_json> cleanup_sandbox(Context& context, const json& args);       // sessionId

}  // namespace orvane::commands
