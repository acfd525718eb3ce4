/*
 * Runs a helper program that serves the FUSE file system, and ties its life to the object. The
 * constructor starts it with a pipe as its standard output and returns only when the helper
 * reports the mount; if that report fails, it kills and reaps the helper before throwing. The
 * destructor asks the helper to end, forces it if it does not, and detaches whatever mount is
 * left.
 */
#include "support/stalled_mount.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::testing {

namespace {

// The helper is looked for beside the running executable. If the link cannot be read, the result
// is the bare name, relative to the current folder.
std::filesystem::path helper_program()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "stalled_mount";
}

// Looks every 20 ms without blocking. True also means that the child is reaped, so its id must not
// be signalled or waited for again.
bool ended_within(pid_t child, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

std::string StalledMount::answering_content()
{
    std::string content(100000, '\0');
    // The pattern does not line up with blocks of a power of two: byte 4096 is 80, not 0, so a
    // block read from the wrong offset shows.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    return content;
}

std::string StalledMount::unavailable_reason()
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no usable /dev/fuse here: a FUSE file system cannot be mounted";
    return {};
}

StalledMount::StalledMount(const std::filesystem::path& folder) : m_folder(folder)
{
    std::filesystem::create_directories(folder);
    const auto program = helper_program();
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error(program.string() + " is missing: build it with libfuse3-dev installed");
    int out[2];
    // O_CLOEXEC keeps both ends from leaking into child processes. The dup2 below clears the flag
    // on the copy, so the helper keeps the pipe only as its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program_text = program.string();
    const std::string folder_text = folder.string();
    char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>(folder_text.c_str()), nullptr};
    const int spawned = posix_spawn(&m_server, program_text.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("could not start " + program_text);
    }
    // "ready" once mounted; an end of the pipe first means the mount failed.
    std::string said;
    // The parent's write end is closed by now, so the pipe ends when the helper exits, instead of
    // holding the read.
    pollfd readable{out[0], POLLIN, 0};
    // The ten seconds apply to each wait, not to the whole message. A timeout leaves the loop with
    // the line incomplete, which the comparison below rejects.
    while (said.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
        char buffer[64];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (said != "ready\n") {
        ::kill(m_server, SIGKILL);
        ::waitpid(m_server, nullptr, 0);
        throw std::runtime_error("the FUSE mount at " + folder_text + " failed (see the helper's standard error)");
    }
}

StalledMount::~StalledMount()
{
    // Unmounting ends every read still waiting there with an error.
    ::kill(m_server, SIGTERM);
    // SIGKILL cannot be ignored, so the wait after it needs no limit, and it leaves no zombie
    // behind.
    if (!ended_within(m_server, std::chrono::seconds(5))) {
        ::kill(m_server, SIGKILL);
        ::waitpid(m_server, nullptr, 0);
    }
    ::umount2(m_folder.c_str(), MNT_DETACH);  // in case the helper could not
}

}  // namespace orvane::testing
