// A value behind a read-write lock of its own: readers copy it out, writers replace it whole, and
// no caller ever holds the lock while it does anything else.
#pragma once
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
    }
    // Replaces the value and hands back the one it replaced.
    T exchange(T value)
    {
        std::unique_lock lock(m_mutex);
        std::swap(m_value, value);
        return value;
    }

private:
    mutable std::shared_mutex m_mutex;
    T m_value{};  // guarded by m_mutex
};

}  // namespace orvane::gateway
