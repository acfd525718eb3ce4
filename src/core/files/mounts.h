// The mounted file systems as /proc/self/mountinfo lists them, read without touching any of them:
// which one a path lies on by its name alone, and whether it is a FUSE or network file system,
// where a look-up or a read may wait for a server that has stopped answering.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace orvane {

struct MountedFileSystem {
    std::string point;  // where it is mounted, absolute
    dev_t device = 0;   // the st_dev of its files
    std::string type;   // "ext4", "fuse.sshfs", "nfs4" …
};

// The file system whose mount point is the longest one that is `path` or a folder above it; `path`
// is absolute and holds no link (as far as it is known). The table is read again only after a mount
// or an unmount (the kernel marks the open table then). None when /proc/self/mountinfo cannot be
// read. Any thread.
std::optional<MountedFileSystem> mount_holding(const std::filesystem::path& path);

// Whether a file system of this type, as the mount table names it (the kernel's own name for what
// statfs reports, read without asking the file system), may wait on a server: FUSE (sshfs,
// rclone …), NFS, SMB/CIFS, Ceph, 9P, AFS, Coda, GlusterFS, Lustre.
bool remote_file_system_type(std::string_view type);

}  // namespace orvane
