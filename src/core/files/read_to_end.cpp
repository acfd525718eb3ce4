#include "core/files/read_to_end.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvane {

int read_to_end(int fd, std::string& out, std::size_t limit)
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
        if (out.size() > limit || count > limit - out.size())
            return EFBIG;
        out.append(buffer, count);
    }
}

int read_file(const std::filesystem::path& path, std::string& out, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = read_to_end(fd, out, limit);
    ::close(fd);
    return error;
}

}  // namespace orvane
