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
constexpr std::chrono::seconds trim_period{30};

std::atomic<bool> trim_pending = false;

}  // namespace

void limit_arenas()
{
    if (std::getenv("MALLOC_ARENA_MAX") || std::getenv("GLIBC_TUNABLES"))
        return;
    (void)::mallopt(M_ARENA_MAX, most_arenas);
}

void trim()
{
    (void)::malloc_trim(0);
}

void trim_soon()
{
    if (trim_pending.exchange(true))
        return;
    (void)TaskRuntime::shared().try_spawn("return free memory", [](const CancelToken&) -> Result<> {
        trim_pending = false;
        trim();
        return {};
    });
}

void trim_periodically()
{
    (void)TaskRuntime::shared().every(trim_period, [] { trim(); });
}

}  // namespace orvane::memory_return
