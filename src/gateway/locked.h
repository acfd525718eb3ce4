// A value behind a read-write lock of its own: readers copy it out, writers replace it whole, and
// no caller ever holds the lock while it does anything else. A reader that keeps its own copy can
// refresh it only when the value changed, with no lock while it stays the same.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orvane::gateway {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : m_value(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T get() const
    {
        std::shared_lock lock(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        std::unique_lock lock(m_mutex);
        m_value = std::move(value);
        m_version.fetch_add(1, std::memory_order_release);
    }
    // Replaces the value and hands back the one it replaced.
    T exchange(T value)
    {
        std::unique_lock lock(m_mutex);
        std::swap(m_value, value);
        m_version.fetch_add(1, std::memory_order_release);
        return value;
    }
    // Copies the value into `copy` when it changed since `seen` was last set here (0: never).
    void refresh(T& copy, std::uint64_t& seen) const
    {
        if (m_version.load(std::memory_order_acquire) == seen)
            return;
        std::shared_lock lock(m_mutex);
        copy = m_value;
        seen = m_version.load(std::memory_order_relaxed);
    }

private:
    mutable std::shared_mutex m_mutex;
    T m_value{};  // guarded by m_mutex
    std::atomic<std::uint64_t> m_version{1};  // changes with every set, under m_mutex
};

}  // namespace orvane::gateway
