#include "gateway/server/caller_deadlines.h"

namespace orvane::gateway {

using Clock = std::chrono::steady_clock;

CallerWatch::CallerWatch(CallerDeadlines& deadlines, boost::asio::ip::tcp::socket& socket)
    : m_deadlines(deadlines), m_socket(socket)
{
    deadlines.m_watches.push_back(*this);
}

void CallerWatch::limit(Clock::duration limit)
{
    m_at = Clock::now() + limit;
    m_deadlines.due(m_at);
}

void CallerDeadlines::due(Clock::time_point at)
{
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
    m_wake = Clock::time_point::max();
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& watch : m_watches) {
        if (watch.m_at <= now) {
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
