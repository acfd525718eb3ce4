/*
 * Keeps the process running when a read in a watched memory range raises SIGBUS, as when a mapped
 * file is cut short. A guard claims one of the shared slots and publishes its range there; the
 * process-wide handler looks the faulting address up in the slots, maps zeros over the rest of
 * that range and marks the slot. The reader carries on over those zeros, so it has to ask
 * faulted() after reading and before unwatch(), which gives up the slot and with it the answer.
 */
#include "core/files/mapping_guard.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace orvane {

namespace {

// Read by the signal handler, so only lock-free atomics. A range is live while `end` is not 0.
struct Slot {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
    std::atomic<bool> taken{false};
};
std::array<Slot, 16> slots;
struct sigaction previous_action {};
std::uintptr_t page_size = 4096;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void on_bus_error(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& slot : slots) {
        const auto start = slot.start.load(std::memory_order_acquire);
        const auto end = slot.end.load(std::memory_order_acquire);
        if (address < start || address >= end)
            continue;
        // mmap is a plain system call on Linux, safe here. The faulting read runs again on zeros.
        const std::uintptr_t page = address & ~(page_size - 1);
        // Covers the faulting page up to the range's end: with 4096-byte pages, a range 0x10000 to
        // 0x12800 and a fault at 0x11234, that is 0x1800 bytes from 0x11000, which the kernel
        // rounds up to two pages.
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            slot.faulted.store(true, std::memory_order_release);
            return;
        }
    }
    if ((previous_action.sa_flags & SA_SIGINFO) && previous_action.sa_sigaction) {
        previous_action.sa_sigaction(signal, info, context);
        return;
    }
    if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(signal);
        return;
    }
    // The default action: the read runs again and now ends the process, as without this handler.
    std::signal(SIGBUS, SIG_DFL);
}

void install_handler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Set before the handler is installed, because the handler reads it.
        if (const long size = ::sysconf(_SC_PAGESIZE); size > 0)
            page_size = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_action);
    });
}

}  // namespace

bool MappingGuard::watch(const void* start, std::size_t size)
{
    unwatch();
    install_handler();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        bool free = false;
        // The exchange lets one thread win a slot; with all 16 taken, watch returns false and the
        // range stays unguarded.
        if (!slots[i].taken.compare_exchange_strong(free, true))
            continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(start);
        slots[i].faulted.store(false);
        slots[i].start.store(begin, std::memory_order_release);
        // Stored last: a non-zero end makes the range live, so start must already be in place.
        slots[i].end.store(begin + size, std::memory_order_release);
        m_slot = static_cast<int>(i);
        return true;
    }
    return false;
}

void MappingGuard::unwatch()
{
    if (m_slot < 0)
        return;
    auto& slot = slots[static_cast<std::size_t>(m_slot)];
    // The range goes dead first, and the slot is offered to other guards only once cleared.
    slot.end.store(0, std::memory_order_release);
    slot.start.store(0, std::memory_order_release);
    slot.taken.store(false, std::memory_order_release);
    m_slot = -1;
}

bool MappingGuard::faulted() const
{
    return m_slot >= 0 && slots[static_cast<std::size_t>(m_slot)].faulted.load(std::memory_order_acquire);
}

}  // namespace orvane
