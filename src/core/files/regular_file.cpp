#include "core/files/regular_file.h"

#include "core/text/system_error_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {

std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path, int extra_flags)
{
    Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
    if (!descriptor)
        return std::unexpected(errno);
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0)
        return std::unexpected(errno);
    if (S_ISDIR(info.st_mode))
        return std::unexpected(EISDIR);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(not_regular_file);
    // Reads of a regular file never wait for a writer; the flag goes so that a library handed the
    // descriptor sees an ordinary one.
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(errno);
    return RegularFile{std::move(descriptor), static_cast<std::uintmax_t>(info.st_size)};
}

std::string file_error_text(int error)
{
    return error == not_regular_file ? std::string(not_regular_file_text) : system_error_text(error);
}

}  // namespace orvane
