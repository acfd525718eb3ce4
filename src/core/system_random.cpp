/*
 * Asks getrandom(2) repeatedly until the span is full; the 64-bit value is drawn through the same
 * loop, so it throws likewise.
 */
#include "core/system_random.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>

namespace orvane {

void fill_system_random(std::span<unsigned char> bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        // A call may return fewer bytes than asked, so the next one continues behind those already
        // filled.
        filled += static_cast<std::size_t>(got);
    }
}

std::uint64_t system_random_u64()
{
    unsigned char bytes[8];
    fill_system_random(bytes);
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace orvane
