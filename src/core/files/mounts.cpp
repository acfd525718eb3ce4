/*
 * Finds the mounted file system that holds a path by comparing names with a cached copy of
 * /proc/self/mountinfo, and tells by name which types may wait on a server. One table for the
 * whole process keeps the descriptor and the parsed entries. Its lock has to be held from the
 * refresh to the end of the search, since a refresh rebuilds the entries. Lines that cannot be
 * parsed are left out without failing the query.
 */
#include "core/files/mounts.h"

#include "core/process/descriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace orvane {

namespace {

// The table's mount points escape a blank, a tab, a line end and a backslash as \ooo.
std::string unescaped(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    const auto digit = [&](std::size_t i) { return field[i] >= '0' && field[i] <= '7'; };
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size() && digit(at + 1) && digit(at + 2) && digit(at + 3)) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
            // digits after it is kept as it stands.
            out.push_back(static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0')));
            at += 3;
            continue;
        }
        out.push_back(field[at]);
    }
    return out;
}

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw": the device, the mount
// point and, after the optional fields' "-", the type.
std::optional<MountedFileSystem> parse_line(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
        // The last field has no blank after it, so npos is cut back to the line's length.
        const auto end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 7)
        return std::nullopt;
    const auto colon = fields[2].find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // Six fixed fields come first, so the "-" is at index 6 at the earliest. In the line above
    // "master:1" is at 6, the "-" at 7 and the type "ext3" at 8.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
        ++dash;
    if (dash + 1 >= fields.size())
        return std::nullopt;
    // Copied because strtoul needs a terminated string, which a view does not give.
    const std::string major_text(fields[2].substr(0, colon));
    const std::string minor_text(fields[2].substr(colon + 1));
    MountedFileSystem mount;
    mount.point = unescaped(fields[4]);
    mount.device = ::makedev(static_cast<unsigned>(std::strtoul(major_text.c_str(), nullptr, 10)),
                             static_cast<unsigned>(std::strtoul(minor_text.c_str(), nullptr, 10)));
    mount.type = std::string(fields[dash + 1]);
    return mount;
}

// The table, kept open: the kernel marks it (POLLPRI) after every mount or unmount, and only then
// is it read again.
struct MountTable {
    std::mutex lock;
    Descriptor file;
    // Whether `mounts` is current. It stays false when a reading fails, so the next call tries
    // again even if the kernel signals nothing new.
    bool read = false;
    std::vector<MountedFileSystem> mounts;

    bool refresh()
    {
        if (!file) {
            file = Descriptor(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
            if (!file)
                return false;
            read = false;
        }
        // A timeout of 0 only asks for the state and never waits. Polling comes before reading, so
        // a mount made during the reading is signalled to the next call.
        pollfd changed{file.get(), POLLPRI, 0};
        if (::poll(&changed, 1, 0) == 1 && (changed.revents & (POLLPRI | POLLERR)))
            read = false;
        if (read)
            return true;
        std::string text;
        char buffer[8192];
        // The descriptor stays open and was left at the end by the previous reading.
        if (::lseek(file.get(), 0, SEEK_SET) != 0)
            return false;
        for (;;) {
            const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        // The old entries go only once the whole text has been read.
        mounts.clear();
        for (std::size_t at = 0; at < text.size();) {
            const auto end = std::min(text.find('\n', at), text.size());
            if (auto mount = parse_line(std::string_view(text).substr(at, end - at)))
                mounts.push_back(std::move(*mount));
            at = end + 1;
        }
        read = true;
        return true;
    }
};

MountTable& table()
{
    static auto* const mounts = new MountTable;  // never destroyed: any thread may ask during the exit
    return *mounts;
}

// Matches whole path components: "/mnt" holds "/mnt/a" but not "/mnt2", where a '2' follows the
// prefix. "/" already ends in the separator, so it needs its own case.
bool holds(std::string_view point, std::string_view path)
{
    if (!path.starts_with(point))
        return false;
    return point.size() == path.size() || point == "/" || path[point.size()] == '/';
}

}  // namespace

std::optional<MountedFileSystem> mount_holding(const std::filesystem::path& path)
{
    // Resolves "." and ".." by text alone, without touching the disk, so the prefix comparison
    // sees the final names.
    const std::string name = path.lexically_normal().string();
    auto& mounts = table();
    const std::lock_guard guard(mounts.lock);
    if (!mounts.refresh())
        return std::nullopt;
    const MountedFileSystem* best = nullptr;
    // Of two mounts at one point the later one, which lies over the other, holds the path.
    for (const auto& mount : mounts.mounts)
        if (holds(mount.point, name) && (!best || mount.point.size() >= best->point.size()))
            best = &mount;
    if (!best)
        return std::nullopt;
    // Copied while the lock is still held, as a later refresh destroys the entry `best` points to.
    return *best;
}

bool remote_file_system_type(std::string_view type)
{
    // The dot in the prefix keeps out "fusectl", the kernel's local control file system.
    if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse."))
        return true;
    // Compared whole, so "nfs" does not take in "nfsd".
    for (const std::string_view remote : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "9p", "afs", "coda",
                                          "glusterfs", "lustre", "ncpfs", "davfs", "sshfs", "orangefs", "pvfs2", "gfs2",
                                          "ocfs2"})
        if (type == remote)
            return true;
    return false;
}

}  // namespace orvane
