#include "core/files/regular_file.h"

#include "core/files/read_to_end.h"
#include "core/text/system_error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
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

// Workers given up on while their look-up, open or read still waits, each by the file system it
// waits on (none where the look-up itself has not answered). Never destroyed: such a worker may
// return during the exit.
struct AbandonedWorkers {
    std::mutex lock;
    std::multiset<std::optional<dev_t>> devices;
};

AbandonedWorkers& abandoned()
{
    static auto* const workers = new AbandonedWorkers;
    return *workers;
}

// Past this many workers left waiting, every bounded read answers EAGAIN at once: no thread more
// is spent on a stalled mount.
constexpr std::size_t most_abandoned = 32;
constexpr std::size_t worker_stack_bytes = 512 * 1024;

// A worker's side of the wait: the file system it works on, and the moments it moved.
struct Job {
    std::mutex lock;
    std::condition_variable ended;
    Clock::time_point moved_at = Clock::now();
    std::optional<dev_t> device;
    std::optional<std::optional<dev_t>> left_waiting_on;  // set once the caller gave up
    bool done = false;

    // Records the file system; false while a worker given up on still waits there.
    bool enter(dev_t on)
    {
        {
            const std::lock_guard guard(lock);
            device = on;
            moved_at = Clock::now();
        }
        const std::lock_guard guard(abandoned().lock);
        return abandoned().devices.count(on) == 0;
    }
    void moved()
    {
        const std::lock_guard guard(lock);
        moved_at = Clock::now();
    }
};

template <class Value>
struct BoundedWork : Job {
    std::function<std::expected<Value, FileError>(Job&)> work;
    std::optional<std::expected<Value, FileError>> answer;
};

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
            const std::lock_guard workers(abandoned().lock);
            if (const auto entry = abandoned().devices.find(*job.left_waiting_on); entry != abandoned().devices.end())
                abandoned().devices.erase(entry);
        }
    }
    job.ended.notify_all();
}

// `work` on a worker thread, waited for while it moves: EAGAIN once it has not for
// stalled_read_limit (the worker is left to finish alone), or when no worker can start.
template <class Value>
std::expected<Value, FileError> bounded(std::function<std::expected<Value, FileError>(Job&)> work)
{
    {
        const std::lock_guard guard(abandoned().lock);
        if (abandoned().devices.size() >= most_abandoned)
            return failure(EAGAIN);
    }
    auto job = std::make_shared<BoundedWork<Value>>();
    job->work = std::move(work);
    if (!workers().run([job] { run_bounded_work(*job); }))
        return failure(EAGAIN);
    std::unique_lock guard(job->lock);
    while (!job->done) {
        const auto until = job->moved_at + stalled_read_limit;
        if (Clock::now() >= until) {
            job->left_waiting_on = job->device;
            const std::lock_guard workers(abandoned().lock);
            abandoned().devices.insert(job->device);
            return failure(EAGAIN);
        }
        job->ended.wait_until(guard, until);
    }
    return std::move(*job->answer);
}

enum class Probe { No, FirstBlock };

// The look-up and the open of open_regular_file, on the worker. With Probe::FirstBlock the file's
// first block is read once (at its offset, so the descriptor stays at the start): a file whose
// reads wait answers EAGAIN here, under the bound, rather than in the caller's library.
std::expected<RegularFile, FileError> open_for_reading(Job& job, const std::filesystem::path& path, std::uintmax_t limit,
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
    return bounded<RegularFile>(
        [path, limit, links](Job& job) { return open_for_reading(job, path, limit, links, Probe::FirstBlock); });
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
    return bounded<std::string>([path, limit, links](Job& job) -> std::expected<std::string, FileError> {
        auto file = open_for_reading(job, path, limit, links, Probe::No);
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
