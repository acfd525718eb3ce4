// forkpty with an exec report: the parent learns whether the program started before it answers,
// and the child inherits none of the program's descriptors.
#include "platform/pseudo_terminal.h"

#include "core/text/system_error_text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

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

}  // namespace

Result<std::unique_ptr<PseudoTerminal>> PseudoTerminal::start(const PseudoTerminalSpec& spec)
{
    if (spec.argv.empty())
        return fail("没有要启动的程序");
    // The child reports a failed exec through this close-on-exec pipe; nothing arrives on success.
    int exec_report[2];
    if (pipe2(exec_report, O_CLOEXEC) != 0)
        return fail(system_error(errno));
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int code = errno;
        close_all({exec_report[0], exec_report[1]});
        return fail(system_error(code));
    }
    // Everything the child touches is prepared here: after fork only async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& argument : spec.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : spec.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    winsize size{spec.rows, spec.columns, 0, 0};

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        const int code = errno;
        close_all({exec_report[0], exec_report[1], wake[0], wake[1]});
        return fail(system_error(code));
    }
    if (pid == 0) {
        // The shell gets the default signal dispositions and mask, and none of our descriptors.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            signal(signal_number, SIG_DFL);
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (chdir(spec.working_directory.c_str()) != 0)
            (void)!chdir("/");
        execve(argv[0], argv.data(), envp.data());
        const int code = errno;
        (void)!::write(exec_report[1], &code, sizeof code);
        _exit(127);
    }
    ::close(exec_report[1]);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so a program that stops reading its input cannot hold a writer for ever;
    // the reader waits in poll instead.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(exec_report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(exec_report[0]);
    std::unique_ptr<PseudoTerminal> terminal(new PseudoTerminal(master, pid, wake[0], wake[1]));
    if (got == sizeof exec_error) {
        terminal->end(std::chrono::milliseconds(0));
        return fail(system_error(exec_error));
    }
    return terminal;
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
    // Until it is reaped the child's pid (and so its group id) cannot be reused. A shell with job
    // control runs its foreground job in a group of its own: that group is ended too.
    const pid_t foreground = tcgetpgrp(m_master);
    const auto signal_all = [&](int signal_number) {
        kill(-m_pid, signal_number);
        kill(m_pid, signal_number);
        if (foreground > 1 && foreground != m_pid)
            kill(-foreground, signal_number);
    };
    signal_all(SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            signal_all(SIGKILL);
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
