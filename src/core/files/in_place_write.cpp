#include "core/files/in_place_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

int write_all_at_start(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;  // no progress and no errno: retrying would spin
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int replace_file_content(int fd, std::string_view bytes)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return write_all(fd, bytes);
    if (!bytes.empty()) {
        // Allocates what the file lacks of the new length without changing its size, so the writes
        // below need no block the disk may not have.
        int reserved = 0;
        do
            reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
        while (reserved != 0 && errno == EINTR);
        if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            const int error = errno;
            // Hands back what a partial reservation took past the end.
            (void)::ftruncate(fd, info.st_size);
            return error;
        }
    }
    if (const int error = write_all_at_start(fd, bytes); error != 0)
        return error;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return errno;
    return 0;
}

}  // namespace orvane
