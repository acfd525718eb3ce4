// A pseudo-terminal pair opened by hand (the master close-on-exec from the start) and the program
// started on it through ProcessStart: a program that cannot start fails the start, and the child
// inherits none of the program's descriptors.
#include "platform/pseudo_terminal.h"

#include "core/process/child_groups.h"
#include "core/process/process_list.h"
#include "core/process/process_start.h"
#include "core/text/system_error_text.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace orvane::platform {

struct PseudoTerminal::Reaper {
    std::mutex mutex;
    bool reaped = false;  // guarded by mutex
};

namespace {

Error system_error(int code) { return Error{system_error_text(code), "errno " + std::to_string(code)}; }

void close_all(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

// The process groups with a member in `session` that still runs (a zombie does not), from /proc:
// the shell's own, its foreground job and the jobs it left in the background. None when /proc
// cannot be read.
std::vector<pid_t> session_groups(pid_t session)
{
    std::vector<pid_t> groups;
    const auto processes = list_process_ids();
    if (!processes)
        return groups;
    for (const pid_t process : *processes) {
        const auto stat = read_process_file(process, "stat");
        if (!stat)
            continue;
        // "pid (comm) state ppid pgrp session ...": the command may hold blanks and parentheses.
        const auto close = stat->rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat->substr(close + 1));
        char state = 0;
        pid_t parent = 0, group = 0, member_session = 0;
        if (!(rest >> state >> parent >> group >> member_session) || state == 'Z' || state == 'X' ||
            member_session != session || group <= 1)
            continue;
        if (std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    return groups;
}

}  // namespace

Result<std::unique_ptr<PseudoTerminal>> PseudoTerminal::start(const PseudoTerminalSpec& spec)
{
    if (spec.argv.empty())
        return fail("没有要启动的程序");
    // The master is close-on-exec from its first moment, so a child started on another thread
    // meanwhile never holds it (which would keep the terminal open after the shell ends).
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(system_error(errno));
    char follower[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, follower, sizeof follower) != 0) {
        const int code = errno;
        close_all({master});
        return fail(system_error(code));
    }
    const winsize size{spec.rows, spec.columns, 0, 0};
    ioctl(master, TIOCSWINSZ, &size);
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int code = errno;
        close_all({master});
        return fail(system_error(code));
    }
    std::vector<char*> argv;
    for (const auto& argument : spec.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : spec.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The child leads a session of its own, and the terminal it opens first there (without
    // O_NOCTTY) becomes its controlling terminal: the three streams are that terminal and nothing
    // else of ours reaches it.
    ProcessStart start;
    start.group(ChildGroup::OwnSession);
    start.stream_from_path(0, follower, O_RDWR);
    start.stream_copy(1, 0);
    start.stream_copy(2, 0);
    std::error_code ignored;
    const bool enterable = std::filesystem::is_directory(spec.working_directory, ignored) &&
                           access(spec.working_directory.c_str(), X_OK) == 0;
    start.working_directory(enterable ? spec.working_directory.c_str() : "/");
    // The root of a tree: what leaves the terminal's session (`setsid -f`) still ends with it.
    const auto started = child_groups::start_tree(start, argv[0], argv.data(), envp.data());
    if (!started || !*started) {
        close_all({master, wake[0], wake[1]});
        if (!started)
            return std::unexpected(started.error());
        return fail("程序正在退出，不再启动新进程");
    }
    // Non-blocking, so a program that stops reading its input cannot hold a writer for ever;
    // the reader waits in poll instead.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(master, **started, wake[0], wake[1]));
}

PseudoTerminal::PseudoTerminal(int master, pid_t pid, int wake_read, int wake_write)
    : m_master(master), m_pid(pid), m_wake_read(wake_read), m_wake_write(wake_write),
      m_reaper(std::make_unique<Reaper>())
{
}

PseudoTerminal::~PseudoTerminal()
{
    end();
    close_all({m_master, m_wake_read, m_wake_write});
}

std::optional<std::string> PseudoTerminal::read_some()
{
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (fds[1].revents)
            return std::nullopt;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[8192];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)  // EIO once every holder of the child's side has closed it
                return std::nullopt;
            return std::string(buffer, static_cast<std::size_t>(got));
        }
    }
}

void PseudoTerminal::interrupt()
{
    const char byte = 1;
    (void)!::write(m_wake_write, &byte, 1);
}

Result<> PseudoTerminal::write(std::string_view bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t put = ::write(m_master, bytes.data(), bytes.size());
        if (put >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return fail(system_error(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail("终端无响应", "the program does not read its input");
        pollfd out{m_master, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(left.count()));
    }
    return {};
}

Result<> PseudoTerminal::resize(unsigned short rows, unsigned short columns)
{
    winsize size{rows, columns, 0, 0};
    if (ioctl(m_master, TIOCSWINSZ, &size) != 0)
        return fail(system_error(errno));
    return {};
}

void PseudoTerminal::end(std::chrono::milliseconds grace)
{
    std::lock_guard lock(m_reaper->mutex);
    if (m_reaper->reaped)
        return;
    // The child leads a session of its own, and everything started in the terminal stays in it
    // unless it leaves on purpose: the shell, its foreground job (a group of its own under job
    // control) and the jobs it runs in the background. All of them are ended, also those that ignore
    // the hang-up (`trap '' HUP TERM`), as closing a terminal window ends what runs in it. The
    // session's id stays reserved while any member lives, so no other process is reached.
    const pid_t foreground = tcgetpgrp(m_master);
    kill(-m_pid, SIGHUP);
    kill(m_pid, SIGHUP);
    if (foreground > 1 && foreground != m_pid)
        kill(-foreground, SIGHUP);
    for (const pid_t group : session_groups(m_pid)) {
        kill(-group, SIGHUP);
        kill(-group, SIGTERM);
    }
    // And what left the session, while the shell still lives to be found by.
    child_groups::signal_tree(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool reaped = false;
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        if (!reaped) {
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            reaped = done == m_pid || (done < 0 && errno == ECHILD);
        }
        if (reaped && session_groups(m_pid).empty())
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Until it is reaped the child's pid (and so its group id) cannot be reused.
            if (!reaped) {
                kill(-m_pid, SIGKILL);
                kill(m_pid, SIGKILL);
                if (foreground > 1 && foreground != m_pid)
                    kill(-foreground, SIGKILL);
            }
            for (const pid_t group : session_groups(m_pid))
                kill(-group, SIGKILL);
            if (!reaped)
                while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
            break;
        }
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
    // What left the session is still in the tree: it gets what is left of the grace.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    child_groups::end_groups({m_pid}, std::max(left, std::chrono::milliseconds(0)));
    child_groups::leave(m_pid);
    m_reaper->reaped = true;
}

std::string user_shell()
{
    const auto usable = [](const char* path) { return path && path[0] == '/' && access(path, X_OK) == 0; };
    if (const char* shell = std::getenv("SHELL"); usable(shell))
        return shell;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && usable(found->pw_shell))
        return found->pw_shell;
    return "/bin/sh";
}

}  // namespace orvane::platform
