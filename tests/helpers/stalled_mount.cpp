// A FUSE file system for tests that stops answering, as a stalled network mount does.
// Usage: stalled_mount FOLDER. Mounts at FOLDER a root holding "stalled", a regular file of 4 KiB:
// its look-up, attributes and open answer at once, a read is never answered, a write is refused
// (EROFS). Beside it "answering", 100,000 bytes (byte i is i % 251) whose reads do answer. The
// look-up of any other name in the root and the root's listing are never answered
// either, as on a dead sshfs or NFS mount, where a look-up waits before any read; the root's own
// attributes answer, so a link to the mount looks like a folder. Prints "ready" once mounted;
// SIGTERM or SIGINT unmounts, which ends every waiting request with an error.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr fuse_ino_t stalled_inode = 2;
constexpr const char* stalled_name = "stalled";
constexpr off_t stalled_size = 4096;
constexpr fuse_ino_t answering_inode = 3;
constexpr const char* answering_name = "answering";
constexpr off_t answering_size = 100000;

void attributes_of(fuse_ino_t inode, struct stat& info)
{
    std::memset(&info, 0, sizeof info);
    info.st_ino = inode;
    if (inode == FUSE_ROOT_ID) {
        info.st_mode = S_IFDIR | 0755;
        info.st_nlink = 2;
    } else {
        info.st_mode = S_IFREG | 0644;
        info.st_nlink = 1;
        info.st_size = inode == answering_inode ? answering_size : stalled_size;
    }
}

// Any name but the one file is never answered.
void on_lookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    if (parent != FUSE_ROOT_ID)
        return;
    fuse_ino_t inode = 0;
    if (std::strcmp(name, stalled_name) == 0)
        inode = stalled_inode;
    else if (std::strcmp(name, answering_name) == 0)
        inode = answering_inode;
    else
        return;
    fuse_entry_param entry{};
    entry.ino = inode;
    entry.attr_timeout = 1;
    entry.entry_timeout = 1;
    attributes_of(inode, entry.attr);
    fuse_reply_entry(request, &entry);
}

void on_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    if (inode != FUSE_ROOT_ID && inode != stalled_inode && inode != answering_inode) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    struct stat info {};
    attributes_of(inode, info);
    fuse_reply_attr(request, &info, 1);
}

void on_open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file)
{
    if (inode != stalled_inode && inode != answering_inode) {
        fuse_reply_err(request, EISDIR);
        return;
    }
    if ((file->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(request, EROFS);
        return;
    }
    file->direct_io = 1;  // every read reaches this file system, none is served from the cache
    fuse_reply_open(request, file);
}

// Never answered for "stalled": the reader waits until the file system is unmounted.
void on_read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*)
{
    if (inode != answering_inode)
        return;
    static char bytes[answering_size];
    static const bool filled = [] {
        for (off_t i = 0; i < answering_size; ++i)
            bytes[i] = static_cast<char>(i % 251);
        return true;
    }();
    (void)filled;
    const off_t start = offset < answering_size ? offset : answering_size;
    const off_t end = start + static_cast<off_t>(size) < answering_size ? start + static_cast<off_t>(size) : answering_size;
    fuse_reply_buf(request, bytes + start, static_cast<size_t>(end - start));
}

void on_opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file)
{
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    fuse_reply_open(request, file);
}

// Never answered, as the look-ups.
void on_readdir(fuse_req_t, fuse_ino_t, size_t, off_t, fuse_file_info*) {}

void on_releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info*)
{
    fuse_reply_err(request, 0);
}

void on_release(fuse_req_t request, fuse_ino_t, fuse_file_info*)
{
    fuse_reply_err(request, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    char* fuse_argv[] = {argv[0], nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
    fuse_lowlevel_ops operations{};
    operations.lookup = on_lookup;
    operations.getattr = on_getattr;
    operations.open = on_open;
    operations.read = on_read;
    operations.release = on_release;
    operations.opendir = on_opendir;
    operations.readdir = on_readdir;
    operations.releasedir = on_releasedir;
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (!session)
        return 1;
    int status = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, argv[1]) == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
            status = fuse_session_loop(session) == 0 ? 0 : 1;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return status;
}
