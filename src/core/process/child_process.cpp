// Child processes over ProcessStart: pipes made close-on-exec in the parent, the environment
// composed here, argv[0] found on PATH here, and stopping by process group.
#include "core/process/child_process.h"

#include "core/process/child_group_set.h"
#include "core/process/child_groups.h"
#include "core/process/confinement.h"
#include "core/process/process_start.h"
#include "core/process/program_search.h"
#include "core/task_runtime.h"
#include "core/text/system_error_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long run_captured keeps reading after the child ended: until the pipes close, or nothing came
// for `drain_quiet`, and never past `drain_limit`.
constexpr milliseconds drain_quiet{250};
constexpr milliseconds drain_limit{2000};


void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

ExitStatus decode_status(int raw)
{
    ExitStatus status;
    if (WIFEXITED(raw))
        status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        status.signal = WTERMSIG(raw);
    return status;
}

// Blocks SIGPIPE on this thread for the guard's life. A write to a pipe whose reader is gone then
// fails with EPIPE instead of ending the process; the SIGPIPE it raised stays pending on the thread
// and is taken back here before the old mask returns. The kernel raises it also for a write that
// took part of its bytes before the reader went (that write answers the count, not EPIPE), so what
// counts is whether the signal is pending now and was not before. Only this thread's mask changes,
// so signal handling elsewhere in the process is untouched. The program itself ignores SIGPIPE
// from its start; the guard keeps these writes safe in a process that does not (a test program).
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        m_was_pending = sigpipe_pending();
    }
    ~SigpipeBlock()
    {
        if (!m_was_pending && sigpipe_pending()) {
            const timespec none{};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    static bool sigpipe_pending()
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t m_pipe;
    sigset_t m_old;
    bool m_was_pending = false;
};

// One write() with SIGPIPE kept off; returns what write() returns, errno as it set it.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size)
{
    SigpipeBlock block;
    ssize_t written;
    do
        written = ::write(fd, data, size);
    while (written < 0 && errno == EINTR);
    return written;
}

std::map<std::string, std::string> compose_environment(const SpawnOptions& options)
{
    std::map<std::string, std::string> variables;
    if (!options.clear_environment) {
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            const auto equals = text.find('=');
            if (equals == std::string_view::npos || equals == 0)
                continue;
            variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    for (const auto& name : options.unset_environment)
        variables.erase(name);
    for (const auto& [name, value] : options.set_environment)
        variables[name] = value;
    return variables;
}

// The program to execute: argv[0] itself when it holds "/", else the first executable file of that
// name in the absolute folders of `search_path`, so that a "." on PATH never runs a file of the
// working folder.
Result<std::string> resolve_program(const std::string& program, std::string_view search_path)
{
    if (program.find('/') != std::string::npos)
        return program;
    const auto hits = programs_on_search_path(program, search_path);
    if (hits.empty())
        return fail(fmt::format("启动进程失败: {}", program), fmt::format("{} (not found on PATH)", system_error_text(ENOENT)));
    return hits.front().string();
}

// The parent's and the child's end of one standard stream.
struct StreamEnds {
    int parent = -1;
    int child = -1;
    ~StreamEnds()
    {
        close_fd(parent);
        close_fd(child);
    }
};

// Sets up standard stream `target` (0, 1 or 2) of the child as `mode` asks.
Result<> plan_stream(ProcessStart& start, Stdio mode, int target, StreamEnds& ends)
{
    const bool child_reads = target == STDIN_FILENO;
    switch (mode) {
    case Stdio::Inherit:
        return {};
    case Stdio::Null:
        start.stream_to_null(target);
        return {};
    case Stdio::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail("启动进程失败: 无法创建管道", system_error_text(errno));
        ends.child = child_reads ? fds[0] : fds[1];
        ends.parent = child_reads ? fds[1] : fds[0];
        start.stream_from(target, ends.child);
        return {};
    }
    }
    return {};
}

}  // namespace

constexpr const char* exiting_text = "程序正在退出，不再启动新进程";

struct ChildProcess::Impl {
    pid_t pid = -1;
    bool own_group = false;
    bool recorded = false;  // in child_groups until reaped
    int stdin_fd = -1;
    bool stdin_nonblocking = false;  // set by a timed write, and never cleared
    int stdout_fd = -1;
    int stderr_fd = -1;
    std::optional<ExitStatus> status;  // set once reaped

    ~Impl()
    {
        close_fd(stdin_fd);
        close_fd(stdout_fd);
        close_fd(stderr_fd);
    }

    // To the child's tree when it is recorded (its group and what left the group), else to its
    // group or the child alone.
    void signal(int number) const
    {
        if (recorded)
            child_groups::signal_tree(pid, number);
        else if (own_group)
            ::kill(-pid, number);
        else
            ::kill(pid, number);
    }

    // True once the child has ended, without reaping it (a zombie keeps its group id taken).
    bool has_ended() const
    {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        return info.si_pid != 0;
    }

    ExitStatus reap()
    {
        int raw = 0;
        pid_t got;
        do
            got = ::waitpid(pid, &raw, 0);
        while (got < 0 && errno == EINTR);
        status = got == pid ? decode_status(raw) : ExitStatus{};
        forget_group();
        return *status;
    }

    void forget_group()
    {
        if (recorded)
            child_groups::leave(pid);
        recorded = false;
    }
};

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options)
{
    if (options.argv.empty() || options.argv.front().empty())
        return fail("启动进程失败: ", "empty argument vector");
    const std::string& program = options.argv.front();
    const bool ends_with_program = options.new_process_group && options.lifetime == ChildLifetime::EndsWithProgram;
    if (ends_with_program && child_groups::closing())
        return fail(exiting_text, program);

    const auto variables = compose_environment(options);
    std::string search_path;
    if (auto found = variables.find("PATH"); found != variables.end())
        search_path = found->second;
    else if (const char* inherited = std::getenv("PATH"))
        search_path = inherited;
    const std::string executable = TRY(resolve_program(program, search_path));

    ProcessStart start;
    StreamEnds in, out, err;
    TRY(plan_stream(start, options.stdin_mode, STDIN_FILENO, in));
    TRY(plan_stream(start, options.stdout_mode, STDOUT_FILENO, out));
    TRY(plan_stream(start, options.stderr_mode, STDERR_FILENO, err));
    if (options.working_directory) {
        // The child's chdir failing would read as the program missing ("…/git: 没有那个文件或目录"):
        // a folder that is not there is named as such.
        std::error_code error;
        const auto kind = std::filesystem::status(*options.working_directory, error).type();
        if (kind == std::filesystem::file_type::not_found)
            return fail(fmt::format("启动进程失败: 工作目录不存在: {}", options.working_directory->string()));
        if (!error && kind != std::filesystem::file_type::directory)
            return fail(fmt::format("启动进程失败: 工作目录不是文件夹: {}", options.working_directory->string()));
        start.working_directory(options.working_directory->c_str());
    }
    start.group(options.new_process_group ? ChildGroup::Own : ChildGroup::Inherited);
    if (options.confinement)
        start.confine(options.confinement->ruleset_fd());

    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (const auto& argument : options.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    entries.reserve(variables.size());
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // A child that ends with the program starts as the root of a tree of its own, so that what
    // it starts ends with it, wherever that goes.
    Result<pid_t> started = ends_with_program ? Result<pid_t>(0) : start.start(executable.c_str(), argv.data(), envp.data());
    if (ends_with_program) {
        auto tree = child_groups::start_tree(start, executable.c_str(), argv.data(), envp.data());
        if (tree && !*tree)
            return fail(exiting_text, program);
        started = tree ? Result<pid_t>(**tree) : Result<pid_t>(std::unexpected(tree.error()));
    }
    if (!started) {
        std::string detail = fmt::format("{}: {}", executable, started.error().text);
        if (options.working_directory)
            detail += fmt::format("（工作目录 {}）", options.working_directory->string());
        return fail(fmt::format("启动进程失败: {}", program), std::move(detail));
    }
    const pid_t pid = *started;

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->own_group = options.new_process_group;
    impl->recorded = ends_with_program;
    std::swap(impl->stdin_fd, in.parent);
    std::swap(impl->stdout_fd, out.parent);
    std::swap(impl->stderr_fd, err.parent);
    return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        if (m_impl && !m_impl->status)
            kill_tree();
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (m_impl && !m_impl->status)
        kill_tree();
}

pid_t ChildProcess::pid() const { return m_impl->pid; }
int ChildProcess::stdin_fd() const { return m_impl->stdin_fd; }
int ChildProcess::stdout_fd() const { return m_impl->stdout_fd; }
int ChildProcess::stderr_fd() const { return m_impl->stderr_fd; }
void ChildProcess::close_stdin() { close_fd(m_impl->stdin_fd); }

Result<> ChildProcess::write_stdin(std::string_view bytes, milliseconds timeout, const CancelToken* stop)
{
    const int fd = m_impl->stdin_fd;
    if (fd < 0)
        return fail(stdin_write_failed_text, "standard input is not piped or already closed");
    const auto deadline = Clock::now() + std::max(timeout, milliseconds(0));
    // Non-blocking, so that every wait is a poll in slices that look at the clock and the stop.
    if (!m_impl->stdin_nonblocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_impl->stdin_nonblocking = true;
    }
    while (!bytes.empty()) {
        if (stop && stop->requested())
            return fail(stdin_write_stopped_text, "the write was stopped");
        const ssize_t written = write_without_sigpipe(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno != EAGAIN)
            return fail(stdin_write_failed_text, system_error_text(errno));
        const auto now = Clock::now();
        if (now >= deadline)
            return fail(stdin_write_timed_out_text, "the child does not read its input");
        const auto left = std::chrono::ceil<milliseconds>(deadline - now);
        pollfd wait_writable{fd, POLLOUT, 0};
        ::poll(&wait_writable, 1, static_cast<int>(std::min(left, stdin_write_slice).count()));
    }
    return {};
}

std::optional<ExitStatus> ChildProcess::try_wait()
{
    if (m_impl->status)
        return m_impl->status;
    int raw = 0;
    const pid_t got = ::waitpid(m_impl->pid, &raw, WNOHANG);
    if (got == m_impl->pid)
        m_impl->status = decode_status(raw);
    else if (got < 0 && errno == ECHILD)
        m_impl->status = ExitStatus{};
    if (m_impl->status)
        m_impl->forget_group();
    return m_impl->status;
}

bool ChildProcess::has_ended() const
{
    return m_impl->status || m_impl->has_ended();
}

ExitStatus ChildProcess::wait()
{
    if (m_impl->status)
        return *m_impl->status;
    return m_impl->reap();
}

ExitStatus ChildProcess::kill_tree(std::chrono::milliseconds grace)
{
    if (m_impl->status)
        return *m_impl->status;
    m_impl->signal(SIGTERM);
    const auto deadline = Clock::now() + grace;
    auto step = milliseconds(1);
    while (!m_impl->has_ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, milliseconds(50));
    }
    // Also after a clean exit of the leader: what it started may still be running, and the
    // unreaped leader keeps the group id from being reused until the reap below.
    m_impl->signal(SIGKILL);
    return m_impl->reap();
}

Result<CapturedRun> run_captured(SpawnOptions options, const RunOptions& run)
{
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    if (!run.stdin_text.empty())
        options.stdin_mode = Stdio::Pipe;
    ChildProcess child = TRY(ChildProcess::spawn(options));
    if (run.groups && options.new_process_group)
        run.groups->add(child.pid());
    CapturedRun result;

    std::string_view pending_input = run.stdin_text;
    if (child.stdin_fd() >= 0) {
        if (pending_input.empty())
            child.close_stdin();
        else
            ::fcntl(child.stdin_fd(), F_SETFL, ::fcntl(child.stdin_fd(), F_GETFL) | O_NONBLOCK);
    }

    // Wakes the poll when the child ends, so a child that closed its pipes early is seen at once;
    // without it (an old kernel) the loop looks every 20 ms.
    struct OwnedFd {
        int fd;
        ~OwnedFd() { close_fd(fd); }
    } exit_watch{static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0))};
    int& exit_fd = exit_watch.fd;
    struct Stream {
        int fd;
        std::string* text;
        std::uint64_t* size;
        const std::function<void(std::string_view)>* callback;
    };
    std::array<Stream, 2> streams{
        Stream{child.stdout_fd(), &result.stdout_text, &result.stdout_size, &run.on_stdout},
        Stream{child.stderr_fd(), &result.stderr_text, &result.stderr_size, &run.on_stderr}};
    std::array<char, 65536> buffer;

    // Such a run leaves its leader unreaped until the group is killed after the loop: once a reaped
    // leader's members have all gone the group id is free, and a kill could reach a group that
    // took it since.
    const bool end_group = run.end_group_when_done && options.new_process_group;
    const bool has_deadline = run.timeout.has_value();
    const Clock::time_point deadline = has_deadline ? Clock::now() + *run.timeout : Clock::time_point::max();
    std::optional<Clock::time_point> ended_at;
    Clock::time_point last_output = Clock::now();

    auto read_stream = [&](Stream& stream) {
        ssize_t count;
        do
            count = ::read(stream.fd, buffer.data(), buffer.size());
        while (count < 0 && errno == EINTR);
        if (count > 0) {
            const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
            *stream.size += chunk.size();
            if (stream.text->size() < run.capture_limit)
                stream.text->append(chunk.substr(0, run.capture_limit - stream.text->size()));
            last_output = Clock::now();
            if (*stream.callback)
                (*stream.callback)(chunk);
        } else if (count == 0 || errno != EAGAIN) {
            stream.fd = -1;  // at its end; the descriptor itself closes with the child object
        }
    };

    while (true) {
        const auto now = Clock::now();
        if (run.cancel && run.cancel->requested()) {
            result.status = child.kill_tree(run.cancel_grace);
            result.cancelled = true;
            break;
        }
        if (has_deadline && now >= deadline) {
            result.status = child.kill_tree();
            result.timed_out = true;
            break;
        }
        if (!ended_at && (end_group ? child.has_ended() : child.try_wait().has_value())) {
            ended_at = now;
            close_fd(exit_fd);
        }
        const bool streams_open = streams[0].fd >= 0 || streams[1].fd >= 0;
        const auto quiet_since = ended_at ? std::max(last_output, *ended_at) : last_output;
        if (ended_at && (!streams_open || now - quiet_since >= drain_quiet || now - *ended_at >= drain_limit))
            break;

        std::vector<pollfd> watched;
        for (const auto& stream : streams)
            if (stream.fd >= 0)
                watched.push_back({stream.fd, POLLIN, 0});
        const bool writing = !pending_input.empty() && child.stdin_fd() >= 0;
        if (writing)
            watched.push_back({child.stdin_fd(), POLLOUT, 0});
        if (exit_fd >= 0)
            watched.push_back({exit_fd, POLLIN, 0});

        milliseconds wait = milliseconds::max();
        auto limit = [&](milliseconds bound) { wait = std::min(wait, std::max(bound, milliseconds(0))); };
        if (has_deadline)
            limit(std::chrono::ceil<milliseconds>(deadline - now));
        if (run.cancel)
            limit(milliseconds(50));
        if (ended_at)
            limit(std::min(std::chrono::ceil<milliseconds>(quiet_since + drain_quiet - now),
                           std::chrono::ceil<milliseconds>(*ended_at + drain_limit - now)));
        else if (exit_fd < 0)
            limit(milliseconds(20));
        const int poll_timeout = wait == milliseconds::max() ? -1 : static_cast<int>(std::min<long long>(wait.count(), 60'000));

        if (::poll(watched.data(), watched.size(), poll_timeout) < 0 && errno != EINTR)
            return fail("读取进程输出失败", system_error_text(errno));

        for (const auto& entry : watched) {
            if (!entry.revents)
                continue;
            if (entry.fd == exit_fd)
                continue;  // the exit itself is seen at the top of the loop
            if (writing && entry.fd == child.stdin_fd()) {
                const ssize_t written = write_without_sigpipe(entry.fd, pending_input.data(), pending_input.size());
                if (written > 0)
                    pending_input.remove_prefix(static_cast<std::size_t>(written));
                else if (written < 0 && errno != EAGAIN)
                    pending_input = {};  // the child closed its input: the rest is not wanted
                if (pending_input.empty())
                    child.close_stdin();
                continue;
            }
            for (auto& stream : streams)
                if (stream.fd == entry.fd)
                    read_stream(stream);
        }
    }
    close_fd(exit_fd);
    if (!result.timed_out && !result.cancelled) {
        // The leader has ended but is not reaped yet, so its group id is still its own.
        if (end_group)
            child.kill_tree(milliseconds(0));
        result.status = child.wait();
    }

    // What is already in the pipes (from a killed group, or from what the child left running) is
    // kept for the caller; only what comes later is left unread.
    for (auto& stream : streams) {
        if (stream.fd < 0)
            continue;
        ::fcntl(stream.fd, F_SETFL, ::fcntl(stream.fd, F_GETFL) | O_NONBLOCK);
        for (int round = 0; round < 64 && stream.fd >= 0; ++round) {
            const auto size = *stream.size;
            read_stream(stream);
            if (stream.fd >= 0 && *stream.size == size)
                break;
        }
    }
    return result;
}

}  // namespace orvane
