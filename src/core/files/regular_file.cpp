#include "core/files/regular_file.h"

#include "core/files/read_to_end.h"
#include "core/text/system_error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {

namespace {

std::unexpected<FileError> failure(int code)
{
    return std::unexpected(FileError{code});
}

// The file at `name` below `at`, taken without opening what is there: O_PATH opens neither a
// pipe's end nor a device. A link at the last component opens as itself under Links::Refuse.
std::expected<Descriptor, FileError> look_up(int at, const std::filesystem::path& name, Links links, struct stat& info)
{
    Descriptor found(::openat(at, name.c_str(), O_PATH | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    if (!found)
        return failure(errno);
    if (::fstat(found.get(), &info) != 0)
        return failure(errno);
    if (S_ISLNK(info.st_mode))
        return failure(ELOOP);  // as open with O_NOFOLLOW answers
    if (S_ISDIR(info.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(info.st_mode))
        return failure(not_regular_file);
    return found;
}

// Opens for I/O the very file `found` holds (no second look-up by name that a swap could change),
// non-blocking and without taking a terminal, and checks it once more, since the fallback without
// /proc does look the name up again.
std::expected<Descriptor, FileError> reopen(const Descriptor& found, int at, const std::filesystem::path& name,
                                            int flags, Links links)
{
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    Descriptor file(::open(fmt::format("/proc/self/fd/{}", found.get()).c_str(), flags));
    if (!file && errno == ENOENT)  // no /proc
        file = Descriptor(::openat(at, name.c_str(), flags | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    if (!file)
        return failure(errno == ENXIO ? not_regular_file : errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return failure(errno);
    if (S_ISDIR(info.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(info.st_mode))
        return failure(not_regular_file);
    return file;
}

// Reads and writes of a regular file never wait; the flag goes so that a library handed the
// descriptor sees an ordinary one.
std::expected<void, FileError> make_blocking(const Descriptor& file)
{
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(errno);
    return {};
}

std::string limit_text(std::uintmax_t limit)
{
    if (limit >= (1u << 20) && limit % (1u << 20) == 0)
        return fmt::format("{} MiB", limit >> 20);
    if (limit >= 1024 && limit % 1024 == 0)
        return fmt::format("{} KiB", limit >> 10);
    return fmt::format("{} 字节", limit);
}

}  // namespace

std::string file_error_text(const FileError& error)
{
    if (error.code == not_regular_file)
        return std::string(not_regular_file_text);
    if (error.code == EFBIG && error.limit > 0)
        return fmt::format("文件过大（{} 字节，上限 {}）", error.size, limit_text(error.limit));
    return system_error_text(error.code);
}

std::expected<RegularFile, FileError> open_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                                        Links links)
{
    struct stat info {};
    const auto found = look_up(AT_FDCWD, path, links, info);
    if (!found)
        return std::unexpected(found.error());
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limit)
        return std::unexpected(FileError{EFBIG, size, limit});
    auto file = reopen(*found, AT_FDCWD, path, O_RDONLY, links);
    if (!file)
        return std::unexpected(file.error());
    if (auto blocking = make_blocking(*file); !blocking)
        return std::unexpected(blocking.error());
    return RegularFile{std::move(*file), size, limit};
}

std::expected<void, FileError> read_rest(RegularFile& file, std::string& out)
{
    const std::size_t before = out.size();
    const std::uintmax_t room = std::min<std::uintmax_t>(file.limit, SIZE_MAX - before);
    const int error = read_to_end(file.descriptor.get(), out, before + static_cast<std::size_t>(room));
    if (error == EFBIG) {
        // The size it has grown to, as far as it can be told.
        struct stat info {};
        const auto now = ::fstat(file.descriptor.get(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
        return std::unexpected(FileError{EFBIG, std::max(now, file.limit + 1), file.limit});
    }
    if (error != 0)
        return failure(error);
    return {};
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                                        Links links)
{
    auto file = open_regular_file(path, limit, links);
    if (!file)
        return std::unexpected(file.error());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file->size));
    if (auto read = read_rest(*file, bytes); !read)
        return std::unexpected(read.error());
    return bytes;
}

std::expected<Descriptor, FileError> open_regular_file_for_writing(int at, const std::filesystem::path& name,
                                                                   WriteOpen how, mode_t mode, Links links)
{
    const int flags = O_WRONLY | (how == WriteOpen::Append ? O_APPEND : 0);
    // Twice at most: a file that another writer creates between the look-up and the creation is
    // then looked up as an existing one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        auto found = look_up(at, name, links, info);
        if (found) {
            auto file = reopen(*found, at, name, flags, links);
            if (!file)
                return std::unexpected(file.error());
            if (auto blocking = make_blocking(*file); !blocking)
                return std::unexpected(blocking.error());
            return std::move(*file);
        }
        if (found.error().code != ENOENT)
            return std::unexpected(found.error());
        // Nothing there: a new regular file, which O_EXCL makes sure of (it refuses a link too).
        Descriptor created(::openat(at, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (created)
            return created;
        if (errno != EEXIST)
            return failure(errno);
        // A dangling link: followed, the write creates the file it names, as a plain open would.
        struct stat link {};
        if (links == Links::Follow && ::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode) && ::fstatat(at, name.c_str(), &info, 0) != 0 && errno == ENOENT) {
            Descriptor through(
                ::openat(at, name.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
            if (!through)
                return failure(errno == ENXIO ? not_regular_file : errno);
            if (::fstat(through.get(), &info) != 0)
                return failure(errno);
            if (!S_ISREG(info.st_mode))
                return failure(S_ISDIR(info.st_mode) ? EISDIR : not_regular_file);
            if (auto blocking = make_blocking(through); !blocking)
                return std::unexpected(blocking.error());
            return through;
        }
    }
    return failure(EEXIST);
}

std::expected<Descriptor, FileError> open_regular_file_for_writing(const std::filesystem::path& path, WriteOpen how,
                                                                   mode_t mode, Links links)
{
    return open_regular_file_for_writing(AT_FDCWD, path, how, mode, links);
}

std::expected<void, FileError> check_replaceable(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};  // nothing there to be seen: the write itself says what stands in its way
    if (S_ISDIR(info.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(info.st_mode))
        return failure(not_regular_file);
    return {};
}

}  // namespace orvane
