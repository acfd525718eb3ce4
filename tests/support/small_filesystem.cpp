/*
 * Gives a forked child its own user and mount namespaces, mounts a tmpfs of the asked size there
 * and runs the work on it. The set-up is one chain of steps that stops at the first refusal.
 */
#include "support/small_filesystem.h"

#include "support/forked_work.h"

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace orvane::testing {

namespace {

bool write_proc(const char* name, const std::string& text)
{
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write is a failure and is not
    // continued.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

std::optional<int> run_on_small_filesystem(const std::filesystem::path& folder, std::size_t bytes,
                                           const std::function<int()>& work)
{
    // Read before unshare: in the new user namespace the ids show as the overflow id until they
    // are mapped.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Files are created as the caller: the namespace maps its ids onto themselves.
    return run_forked(
        [&] {
            // Without privileges, setgroups must be denied before gid_map can be written. For uid
            // 1000 the map is "1000 1000 1", a range of one id. Making the mounts private keeps
            // the tmpfs from spreading to the parent's namespace.
            return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_proc("/proc/self/setgroups", "deny") &&
                   write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                   write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
        },
        work);
}

}  // namespace orvane::testing
