// The answers the chat is streaming now, by session: what the page has been sent of each so far,
// so a page that was reloaded, or that comes back to the session, shows the answer that goes on
// and follows it. Any thread; the table's mutex is held for one look-up or copy only.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane::chat {

// Marks the session as answering from construction to destruction (a chat's lifetime).
class LiveAnswer {
public:
    explicit LiveAnswer(std::string session_id);
    ~LiveAnswer();
    LiveAnswer(const LiveAnswer&) = delete;
    LiveAnswer& operator=(const LiveAnswer&) = delete;

private:
    std::string m_session_id;
};

// The text of the session's answer shown so far (empty before its first piece), or none while no
// chat of the session answers.
std::optional<std::string> live_answer(std::string_view session_id);

// Sends the page the session's answer as it stands ("chat_token"), and keeps it for live_answer
// while the session answers.
void emit_chat_token(std::string_view session_id, std::string content);

}  // namespace orvane::chat
