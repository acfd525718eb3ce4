/*
 * Keeps three tables by session id under one mutex: the current stop flag, how often it was
 * raised, and the counts at which the answering chats began. A chat claims its session, remembers
 * the count it got, polls against that count and releases with the same number. Since the count
 * only grows, a stop stays visible to the chat it was meant for after the flag is lowered or
 * erased. The free functions apply the same operations to the process's table.
 */
#include "chat/loop/stop_flags.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace orvane::chat {

ChatStopFlags& ChatStopFlags::shared()
{
    // Leaked on purpose: chats on runtime threads may poll while the process exits.
    static auto* flags = new ChatStopFlags;
    return *flags;
}

void ChatStopFlags::set(std::string_view session_id, bool stopped)
{
    std::lock_guard lock(m_mutex);
    auto found = m_flags.find(session_id);
    if (found == m_flags.end())
        found = m_flags.emplace(std::string(session_id), false).first;
    // Only the change from lowered to raised counts: true, true, false, true gives 2 stops. A new
    // entry starts lowered above, so a session's first stop counts too.
    if (stopped && !found->second) {
        if (auto count = m_stops.find(session_id); count != m_stops.end())
            ++count->second;
        else
            m_stops.emplace(std::string(session_id), 1);
    }
    found->second = stopped;
}

std::uint64_t ChatStopFlags::stops(std::string_view session_id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_stops.find(session_id);
    return found == m_stops.end() ? 0 : found->second;
}

std::optional<std::uint64_t> ChatStopFlags::claim_answer(std::string_view session_id,
                                                         std::chrono::milliseconds wait_for_stopped)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + wait_for_stopped;
    while (true) {
        // Looked up anew on each pass, since waiting gives up the mutex and a stop or another
        // claim may have come in between.
        const auto count = m_stops.find(session_id);
        const std::uint64_t stops = count == m_stops.end() ? 0 : count->second;
        auto answering = m_answering.find(session_id);
        if (answering != m_answering.end()) {
            // A chat that no stop has reached since it began (each raising of the flag counts one)
            // is still answering.
            if (std::find(answering->second.begin(), answering->second.end(), stops) != answering->second.end())
                return std::nullopt;
            // Only stopped chats, which are still storing what they had shown: looked at again
            // whenever a claim ends, and once the wait is over.
            if (std::chrono::steady_clock::now() < deadline) {
                m_released.wait_until(lock, deadline);
                continue;
            }
        } else {
            answering = m_answering.emplace(std::string(session_id), std::vector<std::uint64_t>{}).first;
        }
        // Example: a chat began at 0 and was stopped, so the count is 1. The list {0} lacks 1, and
        // once the wait is over it becomes {0, 1}; a further claim finds 1 and is refused.
        answering->second.push_back(stops);
        return stops;
    }
}

void ChatStopFlags::release_answer(std::string_view session_id, std::uint64_t stops_at_start)
{
    std::lock_guard lock(m_mutex);
    const auto answering = m_answering.find(session_id);
    if (answering == m_answering.end())
        return;
    auto& began = answering->second;
    if (const auto found = std::find(began.begin(), began.end(), stops_at_start); found != began.end())
        began.erase(found);
    // An empty list must not stay behind: claim_answer would take it for stopped chats and wait
    // for a release that has no one to make it.
    if (began.empty())
        m_answering.erase(answering);
    // Wakes all waiters, because sessions share the condition variable and a single wake-up could
    // go to another session's claim.
    m_released.notify_all();
}

bool ChatStopFlags::is_stopped(std::string_view session_id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_flags.find(session_id);
    return found != m_flags.end() && found->second;
}

void ChatStopFlags::clear(std::string_view session_id)
{
    std::lock_guard lock(m_mutex);
    // The stop count stays, so the next stop of the session counts on from it.
    if (auto found = m_flags.find(session_id); found != m_flags.end())
        m_flags.erase(found);
}

void set_chat_stop_flag(std::string_view session_id, bool stopped)
{
    ChatStopFlags::shared().set(session_id, stopped);
}

bool is_chat_stopped(std::string_view session_id)
{
    return ChatStopFlags::shared().is_stopped(session_id);
}

void clear_chat_stop_flag(std::string_view session_id)
{
    ChatStopFlags::shared().clear(session_id);
}

std::uint64_t chat_stops(std::string_view session_id)
{
    return ChatStopFlags::shared().stops(session_id);
}

bool is_chat_stopped_since(std::string_view session_id, std::optional<std::uint64_t> stops_at_start)
{
    // The flag is read before the count, so a stop landing between the two reads still shows as a
    // moved count.
    return is_chat_stopped(session_id) || (stops_at_start && chat_stops(session_id) != *stops_at_start);
}

void request_chat_stop(std::string_view session_id)
{
    if (!is_chat_stopped(session_id))
        set_chat_stop_flag(session_id, true);
    spdlog::info("[chat] stop requested: session {}", session_id);
}

}  // namespace orvane::chat
