// The chat session on whose behalf the current thread runs tool calls, for the tools whose
// approval lasts for a session (web_fetch asks once per host). Set by the caller around a call;
// a thread without one counts as no session, so such approvals are asked for every call.
#pragma once
#include <string>
#include <string_view>

namespace orvane::harness {

class ChatSessionScope {
public:
    explicit ChatSessionScope(std::string session_id);
    ~ChatSessionScope();  // restores the session that was current before
    ChatSessionScope(const ChatSessionScope&) = delete;
    ChatSessionScope& operator=(const ChatSessionScope&) = delete;

private:
    std::string m_previous;
};

// The session of the innermost scope on this thread, or empty.
std::string_view current_chat_session();

}  // namespace orvane::harness
