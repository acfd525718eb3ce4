/*
 * Holds the time limits of many callers in one list under a single timer. The watch's methods
 * store a time and pass it to due(), which touches the timer just when that time is earlier than
 * the pending wake-up; sweep() then walks the list, acts on what has passed and arms the timer for
 * the earliest time left. Cancelling only ends the pending operations with an error, so the
 * coroutine that owns the socket must ask expired() or caller_left() and close it itself.
 */
#include "gateway/server/caller_deadlines.h"

#include "platform/socket_queue.h"

#include <sys/socket.h>

#include <cerrno>

namespace orvane::gateway {

using Clock = std::chrono::steady_clock;

CallerWatch::CallerWatch(CallerDeadlines& deadlines, boost::asio::ip::tcp::socket& socket)
    : m_deadlines(deadlines), m_socket(socket)
{
    // The list links the watch itself, not a copy, so a watch must stay at one address; its
    // auto-unlink hook takes it out again on destruction.
    deadlines.m_watches.push_back(*this);
}

void CallerWatch::limit(Clock::duration limit)
{
    m_at = Clock::now() + limit;
    m_deadlines.due(m_at);
}

void CallerWatch::expire_now()
{
    m_at = Clock::time_point::max();
    m_expired = true;
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
}

void CallerWatch::sending(Clock::duration limit)
{
    m_send_limit = limit;
    // The mark that sweep() compares with. When the kernel gives no figure it is 0, and since no
    // later figure can be below 0, the limit then ends without an extension.
    m_unacknowledged = platform::unacknowledged_bytes(m_socket.native_handle()).value_or(0);
    m_send_by = Clock::now() + limit;
    m_deadlines.due(m_send_by);
}

void CallerWatch::watch_for_leaving(boost::asio::ip::tcp::socket& upstream, Clock::duration interval)
{
    m_upstream = &upstream;
    m_interval = interval;
    limit(interval);
}

namespace {

// Whether the peer has closed `socket` (or it failed): a look that takes nothing from it. Bytes
// waiting (a pipelined request) are a caller still there.
bool peer_closed(boost::asio::ip::tcp::socket& socket)
{
    char byte = 0;
    const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0)
        return false;
    // Zero bytes is the peer's end of stream. The three errors left out mean only that nothing
    // could be read just now, so the caller counts as present until the next look.
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

void CallerDeadlines::due(Clock::time_point at)
{
    // With a wake-up pending at 30 s, a deadline at 60 s returns here; the sweep at 30 s finds it
    // and arms the timer for 60 s.
    if (at >= m_wake)
        return;
    m_wake = at;
    m_timer.expires_at(at);  // a wait pending for a later wake-up ends as cancelled
    m_timer.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            sweep();
    });
}

void CallerDeadlines::sweep()
{
    // Must be reset before due(next): the old wake-up time has passed, so any later time would
    // seem no earlier than it and the timer would not be armed again.
    m_wake = Clock::time_point::max();
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& watch : m_watches) {
        if (watch.m_send_by <= now) {
            if (const auto unacknowledged = platform::unacknowledged_bytes(watch.m_socket.native_handle());
                unacknowledged && *unacknowledged < watch.m_unacknowledged) {
                // It took some, too little for a write to go: it has another limit from now.
                watch.m_unacknowledged = *unacknowledged;
                watch.m_send_by = now + watch.m_send_limit;
            }
        }
        // Tested anew, not as an else, because the block above may just have moved the send limit
        // on.
        if (watch.m_send_by <= now) {
            // It took nothing of its answer for the send limit: closed, with its upstream.
            watch.m_send_by = Clock::time_point::max();
            watch.m_at = Clock::time_point::max();
            watch.m_expired = true;
            boost::system::error_code ignored;
            watch.m_socket.cancel(ignored);
            if (watch.m_upstream) {
                watch.m_upstream->cancel(ignored);
                watch.m_upstream = nullptr;
            }
            continue;
        }
        if (watch.m_send_by != Clock::time_point::max())
            next = std::min(next, watch.m_send_by);
        // With an upstream set, m_at is the time of the next look at the caller and not a
        // deadline, so passing it does not expire the caller.
        if (watch.m_at <= now && watch.m_upstream) {
            if (peer_closed(watch.m_socket)) {
                watch.m_left = true;
                watch.m_at = Clock::time_point::max();
                boost::system::error_code ignored;
                watch.m_upstream->cancel(ignored);
                watch.m_upstream = nullptr;
            } else {
                watch.m_at = now + watch.m_interval;
                next = std::min(next, watch.m_at);
            }
        } else if (watch.m_at <= now) {
            watch.m_at = Clock::time_point::max();
            watch.m_expired = true;
            boost::system::error_code ignored;
            watch.m_socket.cancel(ignored);
        } else {
            next = std::min(next, watch.m_at);
        }
    }
    if (next != Clock::time_point::max())
        due(next);
}

}  // namespace orvane::gateway
