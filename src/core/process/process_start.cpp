// posix_spawn with the file actions planned in order and a last one that closes every descriptor
// from 3 up (glibc's closefrom action, done in the child before it executes the program).
#include "core/process/process_start.h"

#include "core/process/child_groups.h"
#include "core/process/confinement.h"
#include "core/process/process_list.h"
#include "core/text/system_error_text.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/wait.h>
#include <string>

namespace orvane {

namespace {

// The processes started here, with their start times, so that one whose id a later process took
// no longer counts.
// Each start holds `starting` shared from its spawn until its child is recorded; a reap holds it
// alone, so it never sees a child of ours that is not recorded yet.
struct Started {
    std::shared_mutex starting;
    std::mutex mutex;
    std::map<pid_t, std::uint64_t> processes;
};

Started& started()
{
    static Started* instance = new Started;  // never destroyed: children may be reaped during exit
    return *instance;
}

void note_started(pid_t pid)
{
    const auto start = process_start_time(pid).value_or(0);
    auto& state = started();
    std::lock_guard lock(state.mutex);
    if (state.processes.size() >= 256)
        std::erase_if(state.processes, [](const auto& entry) { return process_start_time(entry.first) != entry.second; });
    state.processes.insert_or_assign(pid, start);
}

}  // namespace

void reap_if_adopted(pid_t pid)
{
    auto& state = started();
    std::unique_lock reaping(state.starting);
    {
        std::lock_guard lock(state.mutex);
        const auto found = state.processes.find(pid);
        if (found != state.processes.end()) {
            if (process_start_time(pid) == found->second)
                return;
            state.processes.erase(found);
        }
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        ::waitpid(pid, nullptr, WNOHANG);
}

ProcessStart::ProcessStart()
{
    posix_spawn_file_actions_init(&m_actions);
    posix_spawnattr_init(&m_attributes);
}

ProcessStart::~ProcessStart()
{
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attributes);
}

void ProcessStart::stream_from(int target, int fd)
{
    if (!m_error)
        m_error = posix_spawn_file_actions_adddup2(&m_actions, fd, target);
}

void ProcessStart::stream_to_null(int target)
{
    stream_from_path(target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
}

void ProcessStart::stream_from_path(int target, const char* path, int flags)
{
    if (!m_error)
        m_error = posix_spawn_file_actions_addopen(&m_actions, target, path, flags, 0);
}

void ProcessStart::stream_copy(int target, int source)
{
    stream_from(target, source);
}

void ProcessStart::working_directory(const char* folder)
{
    if (!m_error)
        m_error = posix_spawn_file_actions_addchdir_np(&m_actions, folder);
}

void ProcessStart::group(ChildGroup group)
{
    m_flags &= static_cast<short>(~(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSID));
    // A group of its own is a session of its own too (the group's id is the child's either way): a
    // child never has the user's terminal as its controlling terminal, so ssh's host-key question
    // or a password prompt cannot stop it on the terminal the program was started from.
    if (group == ChildGroup::Own || group == ChildGroup::OwnSession)
        m_flags |= POSIX_SPAWN_SETSID;
}

Result<pid_t> ProcessStart::start(const char* program, char* const argv[], char* const envp[], bool search_path)
{
    // Last, so the descriptors the streams came from are closed too once they have been copied.
    if (!m_error)
        m_error = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    if (m_error)
        return fail(system_error_text(m_error), "errno " + std::to_string(m_error));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    posix_spawnattr_setsigdefault(&m_attributes, &all);
    posix_spawnattr_setflags(&m_attributes, static_cast<short>(m_flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    std::shared_lock starting(started().starting);
    const auto spawn = [&] {
        return search_path ? ::posix_spawnp(&pid, program, &m_actions, &m_attributes, argv, envp)
                           : ::posix_spawn(&pid, program, &m_actions, &m_attributes, argv, envp);
    };
    const int error = m_ruleset >= 0 ? run_confined(m_ruleset, spawn) : spawn();
    if (error)
        return fail(system_error_text(error), "errno " + std::to_string(error));
    note_started(pid);
    starting.unlock();
    // Orphans this process took in as their subreaper and that have ended since the last start.
    child_groups::reap_adopted();
    return pid;
}

}  // namespace orvane
