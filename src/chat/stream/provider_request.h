// The request of one chat round to a provider's OpenAI-compatible chat completions endpoint, and
// the settings of the client that sends every round of a chat.
#pragma once
#include "core/json_fwd.h"
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}

namespace orvane::chat {

// One per chat, for all its rounds and their retries.
struct ProviderClient {
    std::chrono::milliseconds connect_timeout{10'000};
    // The whole exchange of one attempt, the streamed answer included: no request waits for ever.
    std::chrono::milliseconds total_timeout{120'000};
    const CancelToken* cancel = nullptr;  // the chat task's token; also ends a retry's wait
    // The user's stop (the session's flag): like `cancel`, it also ends a wait for an answer that
    // does not come and a retry's wait, not only the reading of a streamed piece.
    std::function<bool()> is_stopped;
    std::optional<std::string> ca_file;   // an extra trust anchor, for a test provider over TLS
    // Told, in the user's words, while an attempt has had no answer for a while and when a retry
    // starts, so a silent server is said while it is silent. Called on the request's thread.
    std::function<void(const std::string& note)> on_waiting;
    std::chrono::milliseconds waiting_note_every{5'000};
};

// "{base}/chat/completions" with every trailing "/" of the base removed.
std::string chat_completions_url(std::string_view base_url);

// {"model", "messages", "stream": true, "stream_options": {"include_usage": true}}, plus "tools"
// and "tool_choice": "auto" when `supports_tools` and `tools` is a non-empty array.
json build_chat_request_body(std::string_view model, const json& messages, const json& tools, bool supports_tools);

}  // namespace orvane::chat
