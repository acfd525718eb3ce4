// Who gives way at the connection cap. Every open caller connection is listed with its address
// and what it is doing; when the cap is reached, or the new caller's address holds its share, the
// oldest caller that has not sent a whole request head is closed to make room, then the oldest idle
// kept-alive one, then the caller in an exchange that has taken nothing of its answer for longest
// (at least `stalled_enough`), so that callers that send nothing, or read nothing, cannot keep one
// with a request out. Only when every place is held by a caller in an exchange that reads on is the
// new caller refused.
#pragma once
#include <boost/intrusive/list.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvane::gateway {

class CallerRegistry;
class CallerWatch;

//   Head ──whole head──▶ Busy ──answered, kept alive──▶ Idle ──a byte of the next request──▶ Head
// Head: accepted, or a later request begun, its head not whole yet. Idle: kept alive with nothing of
// the next request yet. Busy: in an exchange, or answered and closing.
enum class CallerPhase : std::uint8_t { Head, Idle, Busy };

// How long a caller in an exchange must have taken nothing of its answer to give way at the cap: a
// caller that reads on is full for a moment now and then.
inline constexpr std::chrono::seconds stalled_enough{1};

// One open caller connection. Made at accept and held by the connection's coroutine; the phase is
// written on the coroutine's event loop and read by the acceptor. Leaves the registry at the latest
// when destroyed (a coroutine that a stop ends before it began), so the registry must outlive it.
class CallerEntry : public boost::intrusive::list_base_hook<>, public std::enable_shared_from_this<CallerEntry> {
public:
    CallerEntry(CallerRegistry& registry, std::uint32_t address, std::size_t loop)
        : m_registry(registry), m_address(address), m_loop(loop)
    {
    }
    ~CallerEntry();
    CallerEntry(const CallerEntry&) = delete;
    CallerEntry& operator=(const CallerEntry&) = delete;

    // From now on the caller is in `phase`, since now. Its loop's thread.
    void enter(CallerPhase phase)
    {
        m_since.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        m_phase.store(phase, std::memory_order_relaxed);
    }
    CallerPhase phase() const { return m_phase.load(std::memory_order_relaxed); }
    // Its answer waits for it to take more, since now (also after it took some); `send_flowing`:
    // nothing waits for it. Its loop's thread.
    void send_stalled()
    {
        m_stalled_since.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    void send_flowing() { m_stalled_since.store(0, std::memory_order_relaxed); }
    bool is_send_stalled() const { return m_stalled_since.load(std::memory_order_relaxed) != 0; }
    std::uint32_t address() const { return m_address; }  // the IPv4 address as a number
    std::size_t loop() const { return m_loop; }           // which event loop serves it

    // The caller's time limits, which also close it; set by its coroutine for its whole run, used
    // only on its loop's thread.
    CallerWatch* watch = nullptr;
    // Chosen to give way before its coroutine began: it closes as it begins. Its loop's thread.
    bool close_at_start = false;

private:
    friend class CallerRegistry;
    CallerRegistry& m_registry;
    const std::uint32_t m_address;
    const std::size_t m_loop;
    std::atomic<CallerPhase> m_phase{CallerPhase::Head};
    std::atomic<std::chrono::steady_clock::rep> m_since{std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<std::chrono::steady_clock::rep> m_stalled_since{0};  // 0: not waiting for the caller
    bool m_counted = true;  // holds a place under the cap and its address's share; guarded by the registry's mutex
};

class CallerRegistry {
public:
    // At most `cap` callers, of which one address may hold its share: a quarter less than the cap
    // (the whole cap when it is below 4), so that callers from other addresses keep room.
    explicit CallerRegistry(std::size_t cap);
    CallerRegistry(const CallerRegistry&) = delete;
    CallerRegistry& operator=(const CallerRegistry&) = delete;

    struct Admission {
        std::shared_ptr<CallerEntry> entry;   // none: refused
        bool retry = false;                   // refused for now: callers chosen to give way are still closing
        std::weak_ptr<CallerEntry> to_close;  // the caller whose place it takes, to be closed on its loop
        std::size_t to_close_loop = 0;        // that loop
    };
    // A place for a new caller from `address` on event loop `loop`, taken from the caller chosen to
    // give way when the cap or the address's share is reached. Refused when every place that counts
    // is held by a caller in an exchange; refused for now (`retry`) while the callers chosen but
    // not yet gone, with the rest, reach the cap by an eighth more. The acceptor's thread.
    Admission admit(std::uint32_t address, std::size_t loop);
    // The caller chosen to give way was found in an exchange, reading on, when its loop came to close it: it
    // keeps its place, and the count stands over the cap until a caller leaves. Its loop's thread.
    void spare(CallerEntry& caller);
    // The caller's connection has ended; a second call does nothing. Its loop's thread.
    void leave(CallerEntry& caller);

    std::size_t cap() const { return m_cap; }
    std::size_t share() const { return m_share; }

private:
    CallerEntry* to_give_way(const std::uint32_t* address);
    void count(std::uint32_t address, int change);

    const std::size_t m_cap;
    const std::size_t m_share;
    const std::size_t m_ceiling;
    std::mutex m_mutex;
    boost::intrusive::list<CallerEntry> m_callers;                    // every open caller; guarded by m_mutex
    std::unordered_map<std::uint32_t, std::size_t> m_per_address;    // counted callers; guarded by m_mutex
    std::size_t m_counted = 0;                                        // guarded by m_mutex
};

}  // namespace orvane::gateway
