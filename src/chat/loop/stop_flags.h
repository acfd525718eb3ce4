// The per-session stop flags of running chats: the stop command raises a session's flag, the chat
// loop and its sub-agents poll it, and the chat's guard removes the entry when the chat ends.
// Any thread; the table's mutex is held for one look-up only, never across a call out.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    // How often the session's flag was raised in this run. Unlike the flag it is never lowered or
    // removed, so a chat that misses a raised flag (a newer chat of the session lowered it while
    // this one waited for its provider) still sees the count move.
    std::uint64_t stops(std::string_view session_id) const;

    // Registers a chat of the session as answering and answers the session's stop count at that
    // moment (what the chat counts its stops from); none, registering nothing, while another chat
    // of the session answers that no stop has reached since it began. A stopped chat still ending
    // is waited for, at most `wait_for_stopped`, so that it stores what the user saw of its answer
    // before the new message; past that it holds up the new chat no longer, and its cut answer
    // yields to the newer message.
    std::optional<std::uint64_t> claim_answer(std::string_view session_id,
                                              std::chrono::milliseconds wait_for_stopped = std::chrono::milliseconds(0));
    // Ends the claim that began at `stops_at_start`.
    void release_answer(std::string_view session_id, std::uint64_t stops_at_start);

private:
    // Session ids compare byte for byte; the transparent hash lets a string_view look up without a copy.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_released;  // an answer claim ended
    std::unordered_map<std::string, bool, Hash, std::equal_to<>> m_flags;  // guarded by m_mutex
    std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> m_stops;  // guarded by m_mutex
    // The stop count at the start of each answering chat, by session; an entry goes with its last chat.
    std::unordered_map<std::string, std::vector<std::uint64_t>, Hash, std::equal_to<>> m_answering;  // guarded by m_mutex
};

// The operations on the process's table.
void set_chat_stop_flag(std::string_view session_id, bool stopped);
bool is_chat_stopped(std::string_view session_id);
void clear_chat_stop_flag(std::string_view session_id);
std::uint64_t chat_stops(std::string_view session_id);
// Whether the chat of the session that began when the session had `stops_at_start` stops has been
// stopped: the flag is raised, or a stop came since it began. Without a count, the flag alone.
bool is_chat_stopped_since(std::string_view session_id, std::optional<std::uint64_t> stops_at_start);

// What the stop command does: raises the session's flag unless it is raised already, and logs
// "[chat] stop requested: session {}". Never fails, whether or not a chat of the session runs.
void request_chat_stop(std::string_view session_id);

// The answer of a session that is refused while another chat of it answers.
inline constexpr const char* session_answering_text = "该会话正在生成回答，请稍候";

// Owned by one chat from its start: destroying it removes the session's entry, however the chat
// ends (answer, error, stop, or its task dropped). Two chats of one session share the entry, and
// the first to end removes it for both; each still sees the stops that came after its start.
// Made with `claim`, it also holds the session's answer claim (ChatStopFlags::claim_answer) and
// ends it with the chat.
class ChatStopGuard {
public:
    explicit ChatStopGuard(std::string session_id, ChatStopFlags& flags = ChatStopFlags::shared())
        : m_session_id(std::move(session_id)), m_flags(&flags), m_stops_at_start(flags.stops(m_session_id))
    {
    }
    // The guard of a chat that answers in the session, or none while another one does.
    static std::unique_ptr<ChatStopGuard> claim(std::string session_id, ChatStopFlags& flags = ChatStopFlags::shared(),
                                                std::chrono::milliseconds wait_for_stopped = std::chrono::milliseconds(0))
    {
        const auto stops_at_start = flags.claim_answer(session_id, wait_for_stopped);
        if (!stops_at_start)
            return nullptr;
        return std::unique_ptr<ChatStopGuard>(new ChatStopGuard(std::move(session_id), flags, *stops_at_start));
    }
    ChatStopGuard(const ChatStopGuard&) = delete;
    ChatStopGuard& operator=(const ChatStopGuard&) = delete;
    ~ChatStopGuard()
    {
        if (m_claimed)
            m_flags->release_answer(m_session_id, m_stops_at_start);
        m_flags->clear(m_session_id);
    }

    const std::string& session_id() const { return m_session_id; }
    std::uint64_t stops_at_start() const { return m_stops_at_start; }
    // The flag is raised, or a stop came since this chat began.
    bool stopped() const
    {
        return m_flags->is_stopped(m_session_id) || m_flags->stops(m_session_id) != m_stops_at_start;
    }

private:
    ChatStopGuard(std::string session_id, ChatStopFlags& flags, std::uint64_t stops_at_start)
        : m_session_id(std::move(session_id)), m_flags(&flags), m_stops_at_start(stops_at_start), m_claimed(true)
    {
    }

    std::string m_session_id;
    ChatStopFlags* m_flags;
    std::uint64_t m_stops_at_start;
    bool m_claimed = false;
};

}  // namespace orvane::chat
