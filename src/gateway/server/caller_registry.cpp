/*
 * Keeps the list of open callers and the counts that decide who is let in, all under one mutex.
 * admit() may take the place of a caller chosen by to_give_way(), which from then on is listed but
 * not counted, until its connection ends in leave() or spare() counts it again. The list can
 * therefore be longer than m_counted, and the difference is the callers still closing. m_counted
 * and the per-address counts must move together, which is why both change in count().
 */
#include "gateway/server/caller_registry.h"

#include <algorithm>

namespace orvane::gateway {

CallerEntry::~CallerEntry() { m_registry.leave(*this); }

// A cap of 100 gives a share of 75 and a ceiling of 100 + max(16, 12) = 116; a cap of 3 gives 3
// and 19; a cap of 0 is raised to 1. The share and ceiling read m_cap, so it must stay declared
// before them.
CallerRegistry::CallerRegistry(std::size_t cap)
    : m_cap(std::max<std::size_t>(cap, 1)),
      m_share(m_cap < 4 ? m_cap : m_cap - m_cap / 4),
      m_ceiling(m_cap + std::max<std::size_t>(16, m_cap / 8))
{
}

// Needs m_mutex held, and for -1 an address that is counted. An address whose count falls to 0 is
// erased, so the map does not grow with every address ever seen.
void CallerRegistry::count(std::uint32_t address, int change)
{
    m_counted = static_cast<std::size_t>(static_cast<long long>(m_counted) + change);
    auto& held = m_per_address[address];
    held = static_cast<std::size_t>(static_cast<long long>(held) + change);
    if (held == 0)
        m_per_address.erase(address);
}

// The oldest counted caller without a whole head, else the oldest idle one, else the one in an
// exchange stalled for longest; of `address` alone when one is given. Looks at every caller: only
// callers at the cap pay for it.
CallerEntry* CallerRegistry::to_give_way(const std::uint32_t* address)
{
    CallerEntry* oldest_head = nullptr;
    CallerEntry* oldest_idle = nullptr;
    CallerEntry* longest_stalled = nullptr;
    auto head_since = std::chrono::steady_clock::rep();
    auto idle_since = std::chrono::steady_clock::rep();
    auto stalled_since = std::chrono::steady_clock::rep();
    const auto stalled_before =
        (std::chrono::steady_clock::now() - stalled_enough).time_since_epoch().count();
    for (auto& caller : m_callers) {
        if (!caller.m_counted || (address && caller.m_address != *address))
            continue;
        // The loops write these values without the mutex, so time and phase may be a moment out of
        // step. That is tolerable because the chosen caller's own loop looks at its phase again
        // before closing it.
        const auto since = caller.m_since.load(std::memory_order_relaxed);
        switch (caller.phase()) {
        case CallerPhase::Head:
            if (!oldest_head || since < head_since) {
                oldest_head = &caller;
                head_since = since;
            }
            break;
        case CallerPhase::Idle:
            if (!oldest_idle || since < idle_since) {
                oldest_idle = &caller;
                idle_since = since;
            }
            break;
        case CallerPhase::Busy:
            if (const auto stalled = caller.m_stalled_since.load(std::memory_order_relaxed);
                stalled != 0 && stalled <= stalled_before && (!longest_stalled || stalled < stalled_since)) {
                longest_stalled = &caller;
                stalled_since = stalled;
            }
            break;
        }
    }
    return oldest_head ? oldest_head : oldest_idle ? oldest_idle : longest_stalled;
}

CallerRegistry::Admission CallerRegistry::admit(std::uint32_t address, std::size_t loop)
{
    std::lock_guard lock(m_mutex);
    Admission admission;
    // The ceiling bounds the whole list, closing callers included. If none is closing, waiting
    // would free nothing, so retry stays false.
    if (m_callers.size() >= m_ceiling) {
        admission.retry = m_callers.size() > m_counted;
        return admission;
    }
    const auto held = m_per_address.find(address);
    const bool address_full = held != m_per_address.end() && held->second >= m_share;
    if (address_full || m_counted >= m_cap) {
        // A caller of the full address gives way to one of its own; at the cap, any may.
        CallerEntry* giving_way = to_give_way(address_full ? &address : nullptr);
        if (!giving_way)
            return {};
        // Uncounted at once, not when it has closed: its place is free for the new caller, and the
        // next admit() cannot choose it a second time.
        giving_way->m_counted = false;
        count(giving_way->m_address, -1);
        // An entry already in its destructor, waiting for the mutex in leave(), can still be
        // chosen; its weak pointer has then expired, so there is nobody to close.
        admission.to_close = giving_way->weak_from_this();
        admission.to_close_loop = giving_way->m_loop;
    }
    admission.entry = std::make_shared<CallerEntry>(*this, address, loop);
    m_callers.push_back(*admission.entry);
    count(address, +1);
    return admission;
}

void CallerRegistry::spare(CallerEntry& caller)
{
    std::lock_guard lock(m_mutex);
    // A caller that has left must not be counted again, since no later leave() would give the
    // place back.
    if (caller.m_counted || !caller.is_linked())
        return;
    caller.m_counted = true;
    count(caller.m_address, +1);
}

void CallerRegistry::leave(CallerEntry& caller)
{
    std::lock_guard lock(m_mutex);
    if (!caller.is_linked())
        return;
    // Erasing unlinks the entry, which is what makes a second call, such as the destructor's,
    // return early. One that gave way was already counted down in admit().
    m_callers.erase(m_callers.iterator_to(caller));
    if (caller.m_counted)
        count(caller.m_address, -1);
}

}  // namespace orvane::gateway
