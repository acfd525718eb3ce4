#include "core/memory_return.h"

#include "core/task_runtime.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace orvane::memory_return {

namespace {

// Few threads of this program compute at once: more arenas only keep more free pages resident.
constexpr int most_arenas = 4;
// Blocks from this size on are mapped apart and unmapped at their free. Set, the threshold no
// longer rises to the largest block freed so far, which would keep every later large input (a
// file read whole, a child's output) in an arena, and twice that size free in each.
constexpr int mapped_from_bytes = 1 << 20;
constexpr int trim_above_bytes = 8 << 20;
constexpr std::chrono::seconds trim_period{30};

std::atomic<bool> trim_pending = false;

}  // namespace

void limit_arenas()
{
    if (std::getenv("GLIBC_TUNABLES"))
        return;
    if (!std::getenv("MALLOC_ARENA_MAX"))
        (void)::mallopt(M_ARENA_MAX, most_arenas);
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_"))
        (void)::mallopt(M_MMAP_THRESHOLD, mapped_from_bytes);
    if (!std::getenv("MALLOC_TRIM_THRESHOLD_"))
        (void)::mallopt(M_TRIM_THRESHOLD, trim_above_bytes);
}

void trim()
{
    (void)::malloc_trim(0);
}

void trim_soon()
{
    if (trim_pending.exchange(true))
        return;
    const auto spawned = TaskRuntime::shared().try_spawn("return free memory", [](const CancelToken&) -> Result<> {
        trim_pending = false;
        trim();
        return {};
    });
    if (!spawned)
        trim_pending = false;
}

void trim_periodically()
{
    (void)TaskRuntime::shared().every(trim_period, [] { trim(); });
}

}  // namespace orvane::memory_return
