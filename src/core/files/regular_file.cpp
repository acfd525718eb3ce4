#include "core/files/regular_file.h"

#include "core/files/mounts.h"
#include "core/files/read_to_end.h"
#include "core/text/system_error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// For writes, which this file does not bound: the flag goes so that a short write never stands
// for a full disk.
std::expected<void, FileError> make_blocking(const Descriptor& file)
{
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(errno);
    return {};
}

using Clock = std::chrono::steady_clock;

// What is known of the file systems the bounded work reached. Never destroyed: a worker given up
// on may return during the exit.
struct FileSystemMarks {
    std::mutex lock;
    // One entry per worker given up on while its look-up, open or read still waits, by the file
    // system it waits on (none where not even the mount table could tell).
    std::multiset<std::optional<dev_t>> waiting;
    // Helper processes given up on, by the file system they wait on (none for one that only has
    // not been reaped yet), until they are reaped.
    std::vector<std::pair<pid_t, std::optional<dev_t>>> helpers;
    std::set<dev_t> answered;      // a look-up there has answered
    std::set<dev_t> stalled_once;  // a look-up or read there has not, once
    // Folders whose look-up answered a moment ago, for writers that append line by line; dropped
    // whenever anything is given up on.
    std::map<std::string, Clock::time_point> folders_answered;

    // Whether something given up on still waits on `device`. Holds `lock`.
    bool waits_on(dev_t device)
    {
        std::erase_if(helpers, [](const auto& helper) {
            const pid_t done = ::waitpid(helper.first, nullptr, WNOHANG);
            return done == helper.first || (done < 0 && errno == ECHILD);
        });
        return waiting.count(device) > 0 ||
               std::ranges::any_of(helpers, [device](const auto& helper) { return helper.second == device; });
    }
};

FileSystemMarks& marks()
{
    static auto* const known = new FileSystemMarks;
    return *known;
}

// Past this many workers left waiting, a read that would need another one answers EAGAIN at once,
// unless its path lies on a file system known to answer: no thread more is spent on a stalled mount.
constexpr std::size_t most_abandoned = 32;
constexpr std::size_t worker_stack_bytes = 512 * 1024;

// A worker's side of the wait: the file system it works on, and the moments it moved.
struct Job {
    std::mutex lock;
    std::condition_variable ended;
    Clock::time_point moved_at = Clock::now();
    std::optional<dev_t> device;  // where it waits, as far as it is known
    bool on_proc = false;         // /proc: one process's file waiting says nothing of the others
    std::optional<std::optional<dev_t>> left_waiting_on;  // set once the caller gave up
    bool done = false;

    // About to touch the file system `on` (from the mount table, before any look-up there).
    void reaching(const MountedFileSystem& on)
    {
        const std::lock_guard guard(lock);
        device = on.device;
        on_proc = on.type == "proc";
        moved_at = Clock::now();
    }
    // Records the file system its look-up answered on; false while a worker or helper given up on
    // still waits there.
    bool enter(dev_t on)
    {
        {
            const std::lock_guard guard(lock);
            device = on;
            moved_at = Clock::now();
        }
        const std::lock_guard guard(marks().lock);
        marks().answered.insert(on);
        return !marks().waits_on(on);
    }
    void moved()
    {
        const std::lock_guard guard(lock);
        moved_at = Clock::now();
    }
};

// The path made absolute by the working folder alone (nothing is looked up).
std::filesystem::path absolute_name(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

struct Approach {
    std::optional<MountedFileSystem> remote;  // the FUSE or network file system the path reaches
};

// The path walked one name at a time, links followed by hand, so that each file system is known
// from the mount table before anything there is looked up: the walk stops with EAGAIN before one
// that something given up on still waits on, and at the first FUSE or network file system, whose
// look-ups and reads the caller hands to a helper process. The walk only finds out where the path
// goes; what stands there is for the look-up after it to say.
std::expected<Approach, FileError> approach(Job& job, const std::filesystem::path& path, Links links)
{
    std::deque<std::string> rest;
    for (const auto& part : absolute_name(path).relative_path())
        rest.push_back(part.string());
    std::string done = "/";
    const auto join = [](const std::string& folder, const std::string& name) {
        return folder == "/" ? "/" + name : folder + "/" + name;
    };
    for (int links_followed = 0; !rest.empty();) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            done = std::filesystem::path(done).parent_path().string();
            continue;
        }
        const std::string next = join(done, name);
        if (const auto mount = mount_holding(next)) {
            job.reaching(*mount);
            {
                const std::lock_guard guard(marks().lock);
                if (marks().waits_on(mount->device))
                    return failure(EAGAIN);
            }
            if (remote_file_system_type(mount->type))
                return Approach{*mount};
        }
        if (rest.empty() && links == Links::Refuse)
            break;
        struct stat info {};
        if (::fstatat(AT_FDCWD, next.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (!S_ISLNK(info.st_mode)) {
            done = next;
            continue;
        }
        char target[4096];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || ++links_followed > 40)
            break;
        const std::filesystem::path followed(std::string(target, static_cast<std::size_t>(length)));
        std::vector<std::string> parts;
        for (const auto& part : followed.relative_path())
            parts.push_back(part.string());
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (followed.is_absolute())
            done = "/";
    }
    return Approach{};
}

template <class Value>
struct BoundedWork : Job {
    std::function<std::expected<Value, FileError>(Job&)> work;
    std::optional<std::expected<Value, FileError>> answer;
};

std::atomic<std::uint64_t> workers_started{0};

// Threads that run the bounded work, kept for the next piece of it: starting a thread for every
// read cost far more than reading a small file. A worker whose work still waits is simply not idle;
// it comes back once its work returns. Never destroyed, as its workers may outlive the exit.
class WorkerPool {
public:
    // False when no worker can start.
    bool run(std::function<void()> task)
    {
        Worker* worker = nullptr;
        {
            const std::lock_guard guard(m_lock);
            if (!m_idle.empty()) {
                worker = m_idle.back();
                m_idle.pop_back();
            }
        }
        if (!worker) {
            worker = new Worker;
            worker->pool = this;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, worker_stack_bytes);
            pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            pthread_t thread;
            const int created = pthread_create(&thread, &attributes, &WorkerPool::serve, worker);
            pthread_attr_destroy(&attributes);
            if (created != 0) {
                delete worker;
                return false;
            }
            workers_started.fetch_add(1, std::memory_order_relaxed);
        }
        {
            const std::lock_guard guard(worker->lock);
            worker->task = std::move(task);
        }
        worker->woken.notify_one();
        return true;
    }

private:
    struct Worker {
        WorkerPool* pool = nullptr;
        std::mutex lock;
        std::condition_variable woken;
        std::function<void()> task;
    };

    static constexpr std::size_t most_idle = 4;

    static void* serve(void* argument)
    {
        auto* worker = static_cast<Worker*>(argument);
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock guard(worker->lock);
                worker->woken.wait(guard, [worker] { return static_cast<bool>(worker->task); });
                task = std::move(worker->task);
                worker->task = nullptr;
            }
            task();
            task = nullptr;
            const std::lock_guard guard(worker->pool->m_lock);
            if (worker->pool->m_idle.size() >= most_idle)
                break;
            worker->pool->m_idle.push_back(worker);
        }
        delete worker;
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<Worker*> m_idle;
};

// A forked child has none of the pool's threads, only their records: it starts a pool of its own.
WorkerPool* pool_in_use = nullptr;

WorkerPool& workers()
{
    static const bool made = [] {
        pool_in_use = new WorkerPool;
        ::pthread_atfork(nullptr, nullptr, [] { pool_in_use = new WorkerPool; });
        return true;
    }();
    (void)made;
    return *pool_in_use;
}

template <class Value>
void run_bounded_work(BoundedWork<Value>& job)
{
    auto answer = job.work(job);
    {
        const std::lock_guard guard(job.lock);
        job.answer.emplace(std::move(answer));
        job.done = true;
        if (job.left_waiting_on) {
            const std::lock_guard known(marks().lock);
            if (const auto entry = marks().waiting.find(*job.left_waiting_on); entry != marks().waiting.end())
                marks().waiting.erase(entry);
        }
    }
    job.ended.notify_all();
}

// `work` on a worker thread, waited for while it moves: EAGAIN once it has not for
// stalled_read_limit (the worker is left to finish alone, and the file system it waits on is
// marked), or when no worker can start. Past most_abandoned workers left waiting, only a path on a
// file system known to answer gets one.
template <class Value>
std::expected<Value, FileError> bounded(const std::filesystem::path& path,
                                        std::function<std::expected<Value, FileError>(Job&)> work)
{
    {
        const std::lock_guard guard(marks().lock);
        if (marks().waiting.size() >= most_abandoned) {
            const auto mount = mount_holding(absolute_name(path));
            if (!mount || !marks().answered.contains(mount->device) || marks().waits_on(mount->device))
                return failure(EAGAIN);
        }
    }
    auto job = std::make_shared<BoundedWork<Value>>();
    job->work = std::move(work);
    if (!workers().run([job] { run_bounded_work(*job); }))
        return failure(EAGAIN);
    std::unique_lock guard(job->lock);
    while (!job->done) {
        const auto until = job->moved_at + stalled_read_limit;
        if (Clock::now() >= until) {
            // A process's file under /proc that waits (its process holds a lock) leaves the rest of
            // /proc readable: the worker counts, its file system is not marked.
            job->left_waiting_on = job->on_proc ? std::nullopt : job->device;
            const std::lock_guard known(marks().lock);
            marks().waiting.insert(*job->left_waiting_on);
            marks().folders_answered.clear();
            if (*job->left_waiting_on)
                marks().stalled_once.insert(**job->left_waiting_on);
            return failure(EAGAIN);
        }
        job->ended.wait_until(guard, until);
    }
    return std::move(*job->answer);
}

// The helper's report ahead of the content: the errno of its look-up or open (0 when it opened a
// regular file), and the size it found then.
struct HelperHead {
    std::int32_t code = 0;
    std::uint32_t unused = 0;
    std::uint64_t size = 0;
};

// The helper process's whole life: `name` looked up and opened as open_regular_file would, and its
// content written to descriptor 0 (the pipe) in pieces of a 32-bit length each, then a length of 0
// and the read's errno (0 at the end). Only system calls: it runs in a child forked from a process
// with many threads.
[[noreturn]] void serve_as_helper(const char* name, std::uintmax_t limit, Links links)
{
    const auto put = [](const void* data, std::size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = ::write(0, at, size);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                ::_exit(1);
            at += put;
            size -= static_cast<std::size_t>(put);
        }
    };
    const auto end_with = [&](int code, std::uint64_t size) {
        const HelperHead head{code, 0, size};
        put(&head, sizeof head);
        ::_exit(0);
    };
    const int found = ::open(name, O_PATH | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (found < 0)
        end_with(errno, 0);
    struct stat info {};
    if (::fstat(found, &info) != 0)
        end_with(errno, 0);
    if (S_ISLNK(info.st_mode))
        end_with(ELOOP, 0);
    if (S_ISDIR(info.st_mode))
        end_with(EISDIR, 0);
    if (!S_ISREG(info.st_mode))
        end_with(not_regular_file, 0);
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        end_with(EFBIG, static_cast<std::uint64_t>(info.st_size));
    char reopened[32] = "/proc/self/fd/";
    {
        char digits[12];
        int count = 0;
        for (int rest = found; count == 0 || rest > 0; rest /= 10)
            digits[count++] = static_cast<char>('0' + rest % 10);
        std::size_t at = 14;
        while (count > 0)
            reopened[at++] = digits[--count];
        reopened[at] = '\0';
    }
    int file = ::open(reopened, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0 && errno == ENOENT)
        file = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (file < 0)
        end_with(errno == ENXIO ? not_regular_file : errno, 0);
    if (::fstat(file, &info) != 0)
        end_with(errno, 0);
    if (!S_ISREG(info.st_mode))
        end_with(S_ISDIR(info.st_mode) ? EISDIR : not_regular_file, 0);
    const HelperHead head{0, 0, static_cast<std::uint64_t>(info.st_size)};
    put(&head, sizeof head);
    char piece[4 + 32768];
    std::uintmax_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file, piece + 4, sizeof piece - 4);
        if (got < 0 && errno == EINTR)
            continue;
        std::int32_t code = 0;
        if (got < 0)
            code = errno;
        else if (got > 0 && static_cast<std::uintmax_t>(got) > limit - total)
            code = EFBIG;
        if (got <= 0 || code != 0) {
            // Closed first: a close may wait on the mount too (a FUSE flush), and the end is said
            // only after it.
            ::close(file);
            ::close(found);
            const std::uint32_t none = 0;
            put(&none, sizeof none);
            put(&code, sizeof code);
            ::_exit(0);
        }
        total += static_cast<std::uintmax_t>(got);
        const auto length = static_cast<std::uint32_t>(got);
        std::memcpy(piece, &length, sizeof length);
        put(piece, 4 + static_cast<std::size_t>(got));
    }
}

// A listing's entries as the helper sends them, and as a local listing makes them: the kind's
// letter ('d', 'f', 'l' or 'o'), the name, a NUL.
char kind_letter(mode_t mode)
{
    return S_ISDIR(mode) ? 'd' : S_ISREG(mode) ? 'f' : S_ISLNK(mode) ? 'l' : 'o';
}

// The helper process's life for a listing: the folder `name` opened (links followed), its entries
// written as pieces of kind letter, name and NUL, as serve_as_helper writes content. Only system
// calls.
[[noreturn]] void serve_listing_as_helper(const char* name, std::uintmax_t limit, Links)
{
    const auto put = [](const void* data, std::size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = ::write(0, at, size);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                ::_exit(1);
            at += put;
            size -= static_cast<std::size_t>(put);
        }
    };
    const int folder = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (folder < 0) {
        const HelperHead head{errno, 0, 0};
        put(&head, sizeof head);
        ::_exit(0);
    }
    const HelperHead head{0, 0, 0};
    put(&head, sizeof head);
    alignas(8) char entries[16384];
    char piece[4 + 1 + 256 + 1];
    std::uintmax_t total = 0;
    std::int32_t code = 0;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            code = got < 0 ? errno : 0;
            break;
        }
        for (long at = 0; at < got && code == 0;) {
            // struct linux_dirent64: u64 inode, s64 offset, u16 record length, u8 type, name.
            unsigned short length = 0;
            std::memcpy(&length, entries + at + 16, sizeof length);
            const char* entry_name = entries + at + 19;
            at += length;
            const std::size_t name_length = ::strnlen(entry_name, 256);
            if ((name_length == 1 && entry_name[0] == '.') ||
                (name_length == 2 && entry_name[0] == '.' && entry_name[1] == '.'))
                continue;
            struct stat info {};
            if (::fstatat(folder, entry_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
            const auto size = static_cast<std::uint32_t>(1 + name_length + 1);
            if (size > limit - total) {
                code = EFBIG;
                break;
            }
            total += size;
            std::memcpy(piece, &size, sizeof size);
            piece[4] = kind_letter(info.st_mode);
            std::memcpy(piece + 5, entry_name, name_length);
            piece[5 + name_length] = '\0';
            put(piece, 4 + size);
        }
        if (code != 0)
            break;
    }
    ::close(folder);
    const std::uint32_t none = 0;
    put(&none, sizeof none);
    put(&code, sizeof code);
    ::_exit(0);
}

// What a helper process sends, read as it comes: a wait of stalled_read_limit without a byte ends
// the helper (SIGKILL, which a FUSE wait may keep from taking effect until the mount answers: it is
// then only reaped later) and answers EAGAIN.
class HelperPipe {
public:
    HelperPipe(Job& job, Descriptor pipe) : m_job(job), m_pipe(std::move(pipe)) {}

    // Exactly `size` bytes to `into`; false at the end of the pipe, errno EAGAIN when it waited.
    bool take(char* into, std::size_t size)
    {
        while (size > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waited_until() - Clock::now());
            if (left.count() <= 0) {
                errno = EAGAIN;
                return false;
            }
            pollfd readable{m_pipe.get(), POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;  // checked against the bound above
            const ssize_t got = ::read(m_pipe.get(), into, size);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                errno = EIO;
                return false;
            }
            m_job.moved();
            into += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    Clock::time_point waited_until()
    {
        const std::lock_guard guard(m_job.lock);
        return m_job.moved_at + stalled_read_limit;
    }
    Job& m_job;
    Descriptor m_pipe;
};

// `path` on the FUSE or network file system `on`, looked up, opened and read whole by a helper
// process of its own: a stalled mount then holds that process, never a thread of this one, so the
// program can always end.
using HelperServe = void (*)(const char* name, std::uintmax_t limit, Links links);

std::expected<std::string, FileError> read_through_helper(Job& job, const std::filesystem::path& path,
                                                          std::uintmax_t limit, Links links,
                                                          const MountedFileSystem& on,
                                                          HelperServe serve = serve_as_helper)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return failure(errno);
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    const std::string name = path.string();
    const pid_t parent = ::getpid();
    const pid_t helper = ::fork();
    if (helper < 0)
        return failure(errno);
    if (helper == 0) {
        // Killed with the program; it holds the pipe alone, none of the program's descriptors.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        if (::dup2(writing.get(), 0) < 0)
            ::_exit(1);
        ::syscall(SYS_close_range, 1u, ~0u, 0u);
        serve(name.c_str(), limit, links);
        ::_exit(1);
    }
    writing = Descriptor();
    HelperPipe pipe(job, std::move(reading));
    const auto given_up = [&](int code) {
        ::kill(helper, SIGKILL);
        {
            const std::lock_guard guard(marks().lock);
            if (::waitpid(helper, nullptr, WNOHANG) != helper) {
                marks().helpers.emplace_back(helper, on.device);
                marks().folders_answered.clear();
                if (code == EAGAIN)
                    marks().stalled_once.insert(on.device);
            }
        }
        return failure(code);
    };
    const auto taken = [&](char* into, std::size_t size) -> std::expected<void, FileError> {
        if (!pipe.take(into, size))
            return failure(errno);
        return {};
    };
    HelperHead head;
    if (auto took = taken(reinterpret_cast<char*>(&head), sizeof head); !took)
        return given_up(took.error().code);
    if (head.code != 0) {
        ::waitpid(helper, nullptr, 0);  // it ends once it has said so, having opened nothing
        if (head.code == EFBIG)
            return std::unexpected(FileError{EFBIG, head.size, limit});
        return failure(head.code);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.size, limit)));
    for (;;) {
        std::uint32_t length = 0;
        if (auto took = taken(reinterpret_cast<char*>(&length), sizeof length); !took)
            return given_up(took.error().code);
        if (length == 0)
            break;
        if (length > limit - std::min<std::uintmax_t>(limit, bytes.size()))
            return given_up(EFBIG);
        const std::size_t before = bytes.size();
        bytes.resize(before + length);
        if (auto took = taken(bytes.data() + before, length); !took)
            return given_up(took.error().code);
    }
    std::int32_t code = 0;
    if (auto took = taken(reinterpret_cast<char*>(&code), sizeof code); !took)
        return given_up(took.error().code);
    // It ends once it has said so; one that has not ended a moment later is reaped later.
    bool reaped = false;
    for (int look = 0; look < 50 && !reaped; ++look) {
        reaped = ::waitpid(helper, nullptr, WNOHANG) == helper;
        if (!reaped)
            ::usleep(2000);
    }
    if (!reaped) {
        const std::lock_guard guard(marks().lock);
        marks().helpers.emplace_back(helper, std::nullopt);
    }
    if (code == EFBIG)
        return std::unexpected(FileError{EFBIG, std::max<std::uintmax_t>(bytes.size(), limit) + 1, limit});
    if (code != 0)
        return failure(code);
    return bytes;
}

// Bytes a helper read, as a file of their own in memory, for callers that want a descriptor.
std::expected<RegularFile, FileError> in_memory(const std::string& bytes, std::uintmax_t limit)
{
    Descriptor file(::memfd_create("orvane-read", MFD_CLOEXEC));
    if (!file)
        return failure(errno);
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t put = ::write(file.get(), bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return failure(put < 0 ? errno : EIO);
        at += static_cast<std::size_t>(put);
    }
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return failure(errno);
    return RegularFile{std::move(file), bytes.size(), limit};
}

enum class Probe { No, FirstBlock };

// The look-up and the open of open_regular_file, on the worker, for a path on a file system of this
// machine. With Probe::FirstBlock the file's first block is read once (at its offset, so the
// descriptor stays at the start): a file whose reads wait answers EAGAIN here, under the bound,
// rather than in the caller's library.
std::expected<RegularFile, FileError> open_here(Job& job, const std::filesystem::path& path, std::uintmax_t limit,
                                                Links links, Probe probe)
{
    struct stat info {};
    const auto found = look_up(AT_FDCWD, path, links, info);
    if (!found)
        return std::unexpected(found.error());
    if (!job.enter(info.st_dev))
        return failure(EAGAIN);
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limit)
        return std::unexpected(FileError{EFBIG, size, limit});
    auto file = reopen(*found, AT_FDCWD, path, O_RDONLY, links);
    if (!file)
        return std::unexpected(file.error());
    job.moved();
    if (probe == Probe::FirstBlock) {
        char block[4096];
        ssize_t got;
        do
            got = ::pread(file->get(), block, sizeof block, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return failure(errno);
        job.moved();
    }
    return RegularFile{std::move(*file), size, limit};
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

std::uint64_t bounded_read_workers_started()
{
    return workers_started.load(std::memory_order_relaxed);
}

std::string file_error_text(const FileError& error)
{
    if (error.code == not_regular_file)
        return std::string(not_regular_file_text);
    if (error.code == EFBIG && error.limit > 0)
        return fmt::format("文件过大（{} 字节，上限 {}）", error.size, limit_text(error.limit));
    if (error.code == EAGAIN)
        return std::string(file_unavailable_text);
    return system_error_text(error.code);
}

std::expected<RegularFile, FileError> open_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                                        Links links)
{
    return bounded<RegularFile>(path, [path, limit, links](Job& job) -> std::expected<RegularFile, FileError> {
        const auto way = approach(job, path, links);
        if (!way)
            return std::unexpected(way.error());
        if (way->remote) {
            const auto bytes = read_through_helper(job, path, limit, links, *way->remote);
            if (!bytes)
                return std::unexpected(bytes.error());
            return in_memory(*bytes, limit);
        }
        return open_here(job, path, limit, links, Probe::FirstBlock);
    });
}

namespace {

// read_rest, with `on_piece` called after each piece read.
std::expected<void, FileError> read_rest_of(RegularFile& file, std::string& out, const std::function<void()>& on_piece)
{
    const std::size_t before = out.size();
    const std::uintmax_t room = std::min<std::uintmax_t>(file.limit, SIZE_MAX - before);
    const int error = read_to_end(file.descriptor.get(), out, before + static_cast<std::size_t>(room), on_piece);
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

}  // namespace

std::expected<void, FileError> read_rest(RegularFile& file, std::string& out)
{
    return read_rest_of(file, out, nullptr);
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                                        Links links)
{
    return bounded<std::string>(path, [path, limit, links](Job& job) -> std::expected<std::string, FileError> {
        const auto way = approach(job, path, links);
        if (!way)
            return std::unexpected(way.error());
        if (way->remote)
            return read_through_helper(job, path, limit, links, *way->remote);
        auto file = open_here(job, path, limit, links, Probe::No);
        if (!file)
            return std::unexpected(file.error());
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(file->size));
        // Each piece counts as the work moving.
        if (auto read = read_rest_of(*file, bytes, [&job] { job.moved(); }); !read)
            return std::unexpected(read.error());
        return bytes;
    });
}

namespace {

// Whether `path` may be read on the calling thread: its file system, by the mount table, is one of
// this machine's that a bounded look-up reached and that never stalled.
std::optional<dev_t> answers_directly(const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return std::nullopt;
    const auto mount = mount_holding(path);
    if (!mount || remote_file_system_type(mount->type))
        return std::nullopt;
    const std::lock_guard guard(marks().lock);
    if (!marks().answered.contains(mount->device) || marks().stalled_once.contains(mount->device))
        return std::nullopt;
    return mount->device;
}

// The direct read; none where the kernel cannot refuse every link on the way (no openat2) or the
// file lies on another file system than the table said (a file mounted over), for the bounded path.
std::optional<std::expected<std::string, FileError>> read_directly(const std::filesystem::path& path,
                                                                   std::uintmax_t limit, dev_t device)
{
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Descriptor found(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
    if (!found) {
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL)
            return std::nullopt;
        return failure(errno);
    }
    struct stat info {};
    if (::fstat(found.get(), &info) != 0)
        return failure(errno);
    if (info.st_dev != device)
        return std::nullopt;
    if (S_ISLNK(info.st_mode))
        return failure(ELOOP);
    if (S_ISDIR(info.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(info.st_mode))
        return failure(not_regular_file);
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limit)
        return std::unexpected(FileError{EFBIG, size, limit});
    auto file = reopen(found, AT_FDCWD, path, O_RDONLY, Links::Refuse);
    if (!file)
        return std::unexpected(file.error());
    RegularFile opened{std::move(*file), size, limit};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    if (auto read = read_rest(opened, bytes); !read)
        return std::unexpected(read.error());
    return bytes;
}

}  // namespace

std::expected<std::string, FileError> read_link_free_file(const std::filesystem::path& path, std::uintmax_t limit)
{
    if (const auto device = answers_directly(path))
        if (auto read = read_directly(path, limit, *device))
            return std::move(*read);
    return read_regular_file(path, limit, Links::Refuse);
}

std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::filesystem::path& folder)
{
    constexpr std::uintmax_t most_bytes = 64u << 20;
    auto listed = bounded<std::string>(folder, [folder](Job& job) -> std::expected<std::string, FileError> {
        const auto way = approach(job, folder, Links::Follow);
        if (!way)
            return std::unexpected(way.error());
        if (way->remote)
            return read_through_helper(job, folder, most_bytes, Links::Follow, *way->remote, serve_listing_as_helper);
        DIR* listing = ::opendir(folder.c_str());
        if (!listing)
            return failure(errno);
        const int descriptor = ::dirfd(listing);
        struct stat info {};
        if (::fstat(descriptor, &info) != 0 || !job.enter(info.st_dev)) {
            ::closedir(listing);
            return failure(EAGAIN);
        }
        std::string encoded;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                const int error = errno;
                ::closedir(listing);
                if (error != 0)
                    return failure(error);
                return encoded;
            }
            job.moved();
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat item {};
            if (::fstatat(descriptor, entry->d_name, &item, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
            if (encoded.size() + name.size() + 2 > most_bytes) {
                ::closedir(listing);
                return failure(EFBIG);
            }
            encoded.push_back(kind_letter(item.st_mode));
            encoded.append(name);
            encoded.push_back('\0');
        }
    });
    if (!listed)
        return std::unexpected(listed.error());
    std::vector<FolderEntry> entries;
    for (std::size_t at = 0; at + 1 < listed->size();) {
        const auto end = listed->find('\0', at);
        if (end == std::string::npos)
            break;
        const char kind = (*listed)[at];
        entries.push_back({listed->substr(at + 1, end - at - 1),
                           kind == 'd'   ? FolderEntry::Kind::Folder
                           : kind == 'f' ? FolderEntry::Kind::File
                           : kind == 'l' ? FolderEntry::Kind::Link
                                         : FolderEntry::Kind::Other});
        at = end + 1;
    }
    return entries;
}

std::expected<void, FileError> check_folder_answers(const std::filesystem::path& folder)
{
    const auto probe = (folder.empty() ? std::filesystem::path(".") : folder) / ".orvane-look-up";
    // A folder that answered within the last second is taken at its word: a log appends line by line.
    constexpr auto answer_kept = std::chrono::seconds(1);
    const std::string key = absolute_name(probe).string();
    {
        const std::lock_guard guard(marks().lock);
        if (const auto kept = marks().folders_answered.find(key);
            kept != marks().folders_answered.end() && Clock::now() - kept->second < answer_kept)
            return {};
    }
    auto looked = bounded<bool>(probe, [probe](Job& job) -> std::expected<bool, FileError> {
        const auto way = approach(job, probe, Links::Refuse);
        if (!way)
            return std::unexpected(way.error());
        if (way->remote) {
            const auto answer = read_through_helper(job, probe, 0, Links::Refuse, *way->remote);
            if (!answer && answer.error().code == EAGAIN)
                return std::unexpected(answer.error());
            return true;
        }
        struct stat info {};
        (void)::fstatat(AT_FDCWD, probe.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        return true;
    });
    if (!looked)
        return std::unexpected(looked.error());
    const std::lock_guard guard(marks().lock);
    if (marks().folders_answered.size() >= 256)
        marks().folders_answered.clear();
    marks().folders_answered[key] = Clock::now();
    return {};
}

std::expected<Descriptor, FileError> open_regular_file_for_writing(int at, const std::filesystem::path& name,
                                                                   WriteOpen how, mode_t mode, Links links)
{
    if (at == AT_FDCWD)
        if (auto answers = check_folder_answers(name.parent_path()); !answers)
            return std::unexpected(answers.error());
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
