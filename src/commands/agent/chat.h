// The chat command: one user message of a session run as a chat against the tool's provider.
#pragma once
#include "commands/frame.h"

namespace orvane::commands {

// sessionId, toolId, newMessage → null once the chat ended (normally, by force or by a stop), or
// the first failure's text. Runs as its own task; the page follows it through events.
Result<ordered_json> stream_chat(Context&, const json& args);

}  // namespace orvane::commands
