/*
 * Drains a descriptor into a string, with a limit that also counts what the string held
 * beforehand.
 */
#include "core/files/read_to_end.h"

#include <cerrno>
#include <unistd.h>

namespace orvane {

int read_to_end(int fd, std::string& out, std::size_t limit, const std::function<void()>& on_piece)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        const auto count = static_cast<std::size_t>(got);
        // Subtracting avoids overflow in a sum, and the first test keeps the subtraction from
        // wrapping below zero.
        if (out.size() > limit || count > limit - out.size())
            return EFBIG;
        out.append(buffer, count);
        if (on_piece)
            on_piece();
    }
}

}  // namespace orvane
