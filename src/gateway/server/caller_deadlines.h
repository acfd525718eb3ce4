// The time limits of one event loop's callers under one timer: setting or clearing a caller's
// deadline is a store, and the timer wakes only at the earliest deadline it knows of, so a request
// costs no timer system call. A caller past its deadline has its pending operations cancelled and
// is marked expired. While a caller waits for the upstream, the same timer looks at its socket now
// and then instead: a caller that has closed has the upstream's pending operations cancelled. While
// an answer waits for the caller to take it, a caller that takes nothing for the send limit is
// closed, with the upstream.
// Used by the loop's own thread only; heavy (Asio): gateway server sources only.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include <chrono>

namespace orvane::gateway {

class CallerDeadlines;

// One caller's place under the timer; leaves it when destroyed, also after the timer has gone.
class CallerWatch
    : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
public:
    CallerWatch(CallerDeadlines& deadlines, boost::asio::ip::tcp::socket& socket);
    CallerWatch(const CallerWatch&) = delete;
    CallerWatch& operator=(const CallerWatch&) = delete;

    // From now on the caller has `limit`; a new limit replaces the one before.
    void limit(std::chrono::steady_clock::duration limit);
    // No limit until the next one.
    void clear()
    {
        m_at = std::chrono::steady_clock::time_point::max();
        m_send_by = std::chrono::steady_clock::time_point::max();
    }
    // Closes the caller now, as a deadline that passed would. Not while watching for it to leave.
    void expire_now();
    // The deadline passed: what was pending was cancelled; the caller should close.
    bool expired() const { return m_expired; }

    // Instead of a limit: every `interval`, a look at the caller's socket, until stop_watching().
    // Once the caller has closed it (or it failed), `upstream` has its pending operations
    // cancelled, so an exchange whose upstream has gone quiet ends with its caller.
    void watch_for_leaving(boost::asio::ip::tcp::socket& upstream, std::chrono::steady_clock::duration interval);
    void stop_watching()
    {
        m_upstream = nullptr;
        clear();
    }
    bool caller_left() const { return m_left; }

    // While an answer waits for the caller to take it: the caller must take a byte within `limit`
    // (from now; called again after each write it took), else it is closed as a passed deadline
    // closes it, and the upstream watched for with it is cancelled too. A caller that takes bytes
    // too few to make room for a write still counts as taking them: at the limit the timer asks
    // the kernel whether what it holds for the caller has shrunk. Alongside either of the above.
    void sending(std::chrono::steady_clock::duration limit);
    // Nothing waits for the caller to take it any more.
    void sent() { m_send_by = std::chrono::steady_clock::time_point::max(); }

private:
    friend class CallerDeadlines;
    CallerDeadlines& m_deadlines;
    boost::asio::ip::tcp::socket& m_socket;
    std::chrono::steady_clock::time_point m_at = std::chrono::steady_clock::time_point::max();
    bool m_expired = false;
    boost::asio::ip::tcp::socket* m_upstream = nullptr;  // set while watching for the caller to leave
    std::chrono::steady_clock::duration m_interval{};
    bool m_left = false;
    std::chrono::steady_clock::time_point m_send_by = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::duration m_send_limit{};
    std::size_t m_unacknowledged = 0;  // what the caller had not taken at the last look
};

class CallerDeadlines {
public:
    explicit CallerDeadlines(boost::asio::io_context& io) : m_timer(io) {}
    CallerDeadlines(const CallerDeadlines&) = delete;
    CallerDeadlines& operator=(const CallerDeadlines&) = delete;

private:
    friend class CallerWatch;
    // The timer is moved earlier when `at` comes before its wake-up; later wake-ups wait for it.
    void due(std::chrono::steady_clock::time_point at);
    void sweep();

    using Watches = boost::intrusive::list<CallerWatch, boost::intrusive::constant_time_size<false>>;
    boost::asio::steady_timer m_timer;
    std::chrono::steady_clock::time_point m_wake = std::chrono::steady_clock::time_point::max();
    Watches m_watches;
};

}  // namespace orvane::gateway
