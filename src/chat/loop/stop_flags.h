// The per-session stop flags of running chats: the stop command raises a session's flag, the chat
// loop and its sub-agents poll it, and the chat's guard removes the entry when the chat ends.
// Any thread; the table's mutex is held for one look-up only, never across a call out.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::chat {

class ChatStopFlags {
public:
    // The one table of the process, created on first use and never destroyed.
    static ChatStopFlags& shared();

    // Stores `stopped` into the session's flag, inserting the entry when it has none.
    void set(std::string_view session_id, bool stopped);
    // The flag's value; false for a session without an entry. Allocates nothing.
    bool is_stopped(std::string_view session_id) const;
    // Removes the session's entry, when there is one.
    void clear(std::string_view session_id);

private:
    // Session ids compare byte for byte; the transparent hash lets a string_view look up without a copy.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, bool, Hash, std::equal_to<>> m_flags;  // guarded by m_mutex
};

// The operations on the process's table.
void set_chat_stop_flag(std::string_view session_id, bool stopped);
bool is_chat_stopped(std::string_view session_id);
void clear_chat_stop_flag(std::string_view session_id);

// What the stop command does: raises the session's flag unless it is raised already, and logs
// "[chat] stop requested: session {}". Never fails, whether or not a chat of the session runs.
void request_chat_stop(std::string_view session_id);

// Owned by one chat from its start: destroying it removes the session's entry, however the chat
// ends (answer, error, stop, or its task dropped). Two chats of one session share the entry, and
// the first to end removes it for both.
class ChatStopGuard {
public:
    explicit ChatStopGuard(std::string session_id, ChatStopFlags& flags = ChatStopFlags::shared())
        : m_session_id(std::move(session_id)), m_flags(&flags)
    {
    }
    ChatStopGuard(const ChatStopGuard&) = delete;
    ChatStopGuard& operator=(const ChatStopGuard&) = delete;
    ~ChatStopGuard() { m_flags->clear(m_session_id); }

    const std::string& session_id() const { return m_session_id; }

private:
    std::string m_session_id;
    ChatStopFlags* m_flags;
};

}  // namespace orvane::chat
