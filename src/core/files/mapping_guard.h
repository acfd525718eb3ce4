// Lets a mapped file be cut short by another program while it is read. A read past the file's new
// end would stop the process with SIGBUS; inside a watched range the pages from the faulting one on
// are replaced by zeros instead, the read goes on, and the owner learns that what it read is void.
// Outside every watched range the signal does what it did before.
#pragma once
#include <cstddef>

namespace orvane {

class MappingGuard {
public:
    MappingGuard() = default;
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;
    ~MappingGuard() { unwatch(); }

    // Watches the mapping [start, start + size) (start page-aligned, as mmap returns it) in place
    // of any range watched before, and clears the fault. False when too many ranges are watched
    // already: the range is then unguarded. Call unwatch before unmapping it.
    bool watch(const void* start, std::size_t size);
    void unwatch();

    // Whether a read in the range met the file's end since watch: what was read is void, and the
    // range now holds zeros from there on. Any thread.
    bool faulted() const;

private:
    int m_slot = -1;
};

}  // namespace orvane
