// Storage for the header lines of one exchange: both heads' lines are taken in turn from one fixed
// block, and the block is reused whole by the next exchange, so a request's heads cost no heap
// allocation. What does not fit (a very long head) comes from the heap as usual and goes back to
// it when freed, so an arena never holds more than its block.
#pragma once
#include <cstddef>
#include <new>

namespace orvane::gateway {

class HeaderArena {
public:
    static constexpr std::size_t block_size = 4096;

    HeaderArena() = default;
    HeaderArena(const HeaderArena&) = delete;
    HeaderArena& operator=(const HeaderArena&) = delete;

    void* allocate(std::size_t bytes, std::size_t alignment)
    {
        const std::size_t at = (m_used + alignment - 1) & ~(alignment - 1);
        if (alignment <= alignof(std::max_align_t) && at + bytes <= block_size) {
            m_used = at + bytes;
            return m_block + at;
        }
        return ::operator new(bytes, std::align_val_t(alignment));
    }

    void deallocate(void* pointer, std::size_t bytes, std::size_t alignment)
    {
        char* const at = static_cast<char*>(pointer);
        if (at >= m_block && at < m_block + block_size) {
            if (at + bytes == m_block + m_used)  // the latest one: its room serves again
                m_used -= bytes;
            return;
        }
        ::operator delete(pointer, bytes, std::align_val_t(alignment));
    }

    // For the next exchange, once nothing taken from the block is in use.
    void reset() { m_used = 0; }

private:
    alignas(std::max_align_t) char m_block[block_size];
    std::size_t m_used = 0;
};

// A standard allocator over an arena, for the parsers' header fields.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(HeaderArena& arena) : m_arena(&arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : m_arena(other.arena())
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(m_arena->allocate(count * sizeof(T), alignof(T))); }
    void deallocate(T* pointer, std::size_t count) { m_arena->deallocate(pointer, count * sizeof(T), alignof(T)); }
    HeaderArena* arena() const { return m_arena; }

    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const
    {
        return m_arena == other.arena();
    }

private:
    HeaderArena* m_arena;
};

}  // namespace orvane::gateway
