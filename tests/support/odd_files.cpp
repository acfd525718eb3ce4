/*
 * Makes each odd file with the system call that fits its kind and throws when one cannot be made.
 * The kinds that are links go through make_odd_file twice: it calls itself to make the target,
 * then falls to the shared symlink step at its end. The other kinds are made at the path itself
 * and return before that step.
 */
#include "support/odd_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

void check(bool done, const char* what, const fs::path& path)
{
    if (!done)
        throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

void make_zero_device(const fs::path& path)
{
    // Making a device node takes a privilege. EPERM, the answer without it, leads on to the link;
    // another error throws.
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0)
        return;
    check(errno == EPERM, "mknod", path);
    std::error_code error;
    fs::create_symlink("/dev/zero", path, error);
    check(!error, "symlink", path);
}

void make_socket(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the NUL that strcpy adds: with Linux's 108 bytes of
    // sun_path, a path of 107 bytes fits and one of 108 throws.
    check(path.native().size() < sizeof address.sun_path, "socket path too long", path);
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket", path);
    // The socket's file stays after its descriptor closes: nothing listens, and an open of it fails.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    check(bound, "bind", path);
}

}  // namespace

std::string_view odd_file_name(OddFile kind)
{
    switch (kind) {
    case OddFile::Fifo: return "fifo";
    case OddFile::ZeroDevice: return "zero_device";
    case OddFile::Folder: return "folder";
    case OddFile::Socket: return "socket";
    case OddFile::LinkToFifo: return "link_to_fifo";
    case OddFile::LinkToZeroDevice: return "link_to_zero_device";
    case OddFile::LinkToFolder: return "link_to_folder";
    case OddFile::LinkToSocket: return "link_to_socket";
    case OddFile::Sparse: return "sparse";
    }
    // Each enumerator returns above, so only a value cast from outside the enum gets here.
    return "?";
}

void make_odd_file(OddFile kind, const fs::path& path)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    const fs::path target = path.string() + ".target";
    switch (kind) {
    case OddFile::Fifo: check(::mkfifo(path.c_str(), 0600) == 0, "mkfifo", path); return;
    case OddFile::ZeroDevice: make_zero_device(path); return;
    // create_directory answers false for a folder that exists already, so that throws too.
    case OddFile::Folder: check(fs::create_directory(path, error), "mkdir", path); return;
    case OddFile::Socket: make_socket(path); return;
    case OddFile::LinkToFifo: make_odd_file(OddFile::Fifo, target); break;
    case OddFile::LinkToZeroDevice: make_odd_file(OddFile::ZeroDevice, target); break;
    case OddFile::LinkToFolder: make_odd_file(OddFile::Folder, target); break;
    case OddFile::LinkToSocket: make_odd_file(OddFile::Socket, target); break;
    case OddFile::Sparse: {
        // O_EXCL makes a path that is already taken an error, so an existing file is never
        // resized.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(fd >= 0, "create", path);
        // Growing the file without writing leaves a hole: it reports 2 GiB and a byte but takes
        // almost no disk space where the file system supports holes.
        const bool sized = ::ftruncate(fd, static_cast<off_t>(oversized_file_bytes)) == 0;
        ::close(fd);
        check(sized, "ftruncate", path);
        return;
    }
    }
    // The link holds only the target's name, which resolves from the link's own folder: "dir/a"
    // points to "a.target", whatever the current folder is.
    fs::create_symlink(target.filename(), path, error);
    check(!error, "symlink", path);
}

}  // namespace orvane::testing
