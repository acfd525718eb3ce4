// The one way to open a file at a path that someone else can put something at: the user, the
// model, a managed tool or another program. Such a path may hold a named pipe (a read or a write
// would wait for the other end for good, and every command queued behind it with it), a device
// (/dev/zero never ends), a socket, a folder or a file far larger than its use. Each open here
// first takes the path without opening what is there (O_PATH), refuses anything but a regular file
// and a file past the caller's bound, and only then opens that same file for reading or writing,
// non-blocking and without taking a terminal. Nothing is read from or written to anything else.
//
// A regular file's read may wait too: /proc/kmsg until the kernel logs, a file on a stalled FUSE,
// sshfs or NFS mount for good (where O_NONBLOCK is ignored). The descriptor a read gets stays
// non-blocking, so the first answers EAGAIN, and a whole read by path runs on a worker thread of
// its own that the caller waits for while bytes come: after `stalled_read_limit` without one it
// answers EAGAIN ("文件暂时无法读取") and leaves the worker to its read. Later reads on that file
// system answer so at once until the worker's read returns.
#pragma once
#include "core/process/descriptor.h"
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace orvane {

// The code of a path that is there but is no regular file (a pipe, a socket, a device). Outside
// the range of errno values.
inline constexpr int not_regular_file = -1;
inline constexpr std::string_view not_regular_file_text = "不是普通文件";
// What a read answers that would wait (EAGAIN): a file that has nothing to read yet, or whose file
// system did not answer within the bound.
inline constexpr std::string_view file_unavailable_text = "文件暂时无法读取";
inline constexpr std::chrono::milliseconds stalled_read_limit{2000};

// Why a file could not be opened, read or written.
struct FileError {
    int code = 0;              // an errno, EISDIR for a folder, not_regular_file, or EFBIG past the bound
    std::uintmax_t size = 0;   // EFBIG: the file's size (for one that grew while read: what was read)
    std::uintmax_t limit = 0;  // EFBIG: the caller's bound
};

// What the user reads: "不是普通文件", "文件过大（{size} 字节，上限 {limit} MiB）" (KiB or 字节 for a
// bound that is no whole number of MiB), "文件暂时无法读取" for EAGAIN, or the system's text for the
// errno (system_error_text).
std::string file_error_text(const FileError& error);

// Whether a symbolic link at the path's last component is followed, or refused with ELOOP.
enum class Links { Follow, Refuse };

struct RegularFile {
    Descriptor descriptor;    // non-blocking, at the file's start
    std::uintmax_t size = 0;  // at the open
    std::uintmax_t limit = 0; // the caller's bound, which read_rest keeps
};

// `path` opened read-only. Fails with the errno of the look-up or the open, EISDIR, not_regular_file
// or EFBIG when the file holds more than `limit` bytes; a pipe or device is never opened. The look-up,
// the open and a read of the first block are bounded as a whole read is (EAGAIN), so a file whose
// reads wait is not handed on; the caller's own reads later are not bounded beyond O_NONBLOCK: they
// belong off the command thread (a library that opens the file by its /proc/self/fd name gets a
// blocking descriptor of its own). Any thread.
std::expected<RegularFile, FileError> open_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                                        Links links = Links::Follow);

// Appends the rest of `file` to `out`; fails with the errno of a read (EAGAIN for one that would
// wait), or EFBIG when the file grew past its limit while read (what came before stays in `out`).
// Not bounded in time: see open_regular_file. Any thread.
std::expected<void, FileError> read_rest(RegularFile& file, std::string& out);

// open_regular_file and read_rest: the whole file, at most `limit` bytes, or EAGAIN once no byte has
// come for stalled_read_limit. Any thread.
std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                                        Links links = Links::Follow);

// How many worker threads the bounded reads have started in this process: reads in a row reuse
// the kept ones.
std::uint64_t bounded_read_workers_started();

// read_regular_file for a path that holds no link (a walk that resolved them, as a search does for
// thousands of files): read directly on the calling thread, without a worker's hand-over, where the
// mount table puts the path on a file system of this machine (no FUSE or network file system) that
// has answered a bounded look-up before and never stalled; a link met there now is refused (ELOOP),
// so nothing else is reached. Anywhere else, or where the kernel cannot refuse links so, as
// read_regular_file with links refused. Any thread.
std::expected<std::string, FileError> read_link_free_file(const std::filesystem::path& path, std::uintmax_t limit);

struct FolderEntry {
    enum class Kind { Folder, File, Link, Other };
    std::string name;
    Kind kind;  // what stands there, a link not followed
};

// The entries of `folder` (a link to it followed), "." and ".." left out, in the order the file
// system gives them, under the bounds of a read (a FUSE or network file system's listed by a
// helper process): EAGAIN once no entry has come for stalled_read_limit, EFBIG past 64 MiB of
// names. An entry that vanishes while it is looked at is left out. Any thread.
std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::filesystem::path& folder);

// Whether the file system that holds `folder` answers a look-up there now: a name that is not
// there is looked up under the bounds of a read (a FUSE or network file system's by a helper
// process). EAGAIN when it waited past stalled_read_limit (the file system is then marked, as by a
// read) or something given up on still waits there; any other answer is success. For writers,
// whose look-ups, creations and renames in that folder would wait there for good. Any thread.
std::expected<void, FileError> check_folder_answers(const std::filesystem::path& folder);

enum class WriteOpen {
    Replace,  // for replace_file_content: the old content stays until the caller writes over it
    Append,   // O_APPEND
};

// `name` (relative to the folder `at`, or to the working folder for AT_FDCWD) opened for writing,
// after check_folder_answers for its folder when `at` is AT_FDCWD,
// blocking again once checked. A missing file is created with `mode` (under the umask), through a
// dangling link too when links are followed; an existing one must be a regular file: anything else
// fails with EISDIR or not_regular_file unopened, so a pipe without a reader cannot hold the
// writer and no device is written. Other failures carry the open's errno. Any thread.
std::expected<Descriptor, FileError> open_regular_file_for_writing(int at, const std::filesystem::path& name,
                                                                   WriteOpen how, mode_t mode, Links links);
std::expected<Descriptor, FileError> open_regular_file_for_writing(const std::filesystem::path& path, WriteOpen how,
                                                                   mode_t mode, Links links = Links::Follow);

// Whether what stands at `path` (links followed) may be replaced by a write: nothing that can be
// seen, or a regular file. Fails with EISDIR or not_regular_file otherwise, for writers that rename
// a new file into place. Any thread.
std::expected<void, FileError> check_replaceable(const std::filesystem::path& path);

}  // namespace orvane
