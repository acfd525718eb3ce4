// The chat's way into a session's trace file. The trace file itself belongs to the session trace;
// the chat parts here only call through this.
#pragma once
#include "core/json_fwd.h"
#include <functional>
#include <string_view>

namespace orvane::chat {

// Appends one SessionEvent line (kind and data) to the session's trace file. Never fails: the
// trace logs its own write errors and the caller goes on. Called on the chat's task.
using AppendSessionEvent = std::function<void(std::string_view session_id, std::string_view kind, const json& data)>;

}  // namespace orvane::chat
