// Bodies of the chat record commands (sessions, messages, tool activity, audit log) and of the
// small chat commands: stop flags, session traces and the agent client's session cache cleanup.
// Each takes the page's argument object as the frame decoded it and answers the JSON result (null
// for none) or the operation's error text unchanged. All run on the command thread.
#pragma once
#include "commands/frame.h"

namespace orvane::commands {

Result<ordered_json> create_chat_session(Context&, const json& args);  // toolId, userId? → ChatSession
Result<ordered_json> get_chat_sessions(Context&, const json& args);    // toolId, userId? → [ChatSession]
Result<ordered_json> get_chat_messages(Context&, const json& args);    // sessionId → [ChatMessage]
Result<ordered_json> send_chat_message(Context&, const json& args);    // sessionId, role, content, userId?
Result<ordered_json> rename_chat_session(Context&, const json& args);  // sessionId, title → null
Result<ordered_json> delete_chat_session(Context&, const json& args);  // sessionId → null
Result<ordered_json> get_tool_activity(Context&, const json& args);    // sessionId → [ToolActivity]
// limit? (200), offset? (0), toolFilter?, sessionFilter? → [AuditLogEntry]
Result<ordered_json> get_audit_log(Context&, const json& args);

Result<ordered_json> stop_chat(Context&, const json& args);              // sessionId → null, never fails
// sessionId → {"answering": bool, "content": the answer shown so far}, never fails
Result<ordered_json> get_live_answer(Context&, const json& args);
Result<ordered_json> list_sessions(Context&, const json& args);          // → [[name, seconds]], never fails
Result<ordered_json> replay_session_events(Context&, const json& args);  // sessionId → [line values]
Result<ordered_json> cleanup_sessions_cache(Context&, const json& args);    // keepCheckpoints? → result
Result<ordered_json> estimate_cleanable_space(Context&, const json& args);  // → result

}  // namespace orvane::commands
