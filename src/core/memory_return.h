// Gives back to the system the memory the allocator keeps free after large passing work: glibc
// keeps freed pages in its arenas (by default up to eight per core, one taken by each thread that
// allocates while the others are busy), so a thread that once held a large input leaves its
// arena's pages resident for good unless they are trimmed.
#pragma once

namespace orvane::memory_return {

// Once at start, before any other thread: at most a few arenas, large blocks mapped apart and a
// fixed trim threshold, each unless the user's environment sets it (MALLOC_ARENA_MAX,
// MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_, GLIBC_TUNABLES).
void limit_arenas();

// Returns the free pages of every arena to the system now. Any thread; takes a few milliseconds
// on a large heap.
void trim();

// Trims on a task of the runtime soon after, once for all the calls that come meanwhile (after a
// large operation: a cut-off event queue, a large file read). Any thread; never waits.
void trim_soon();

// Trims every `period` for the program's life, on the runtime's timer.
void trim_periodically();

}  // namespace orvane::memory_return
