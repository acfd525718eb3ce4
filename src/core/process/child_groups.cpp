// A set of process group ids behind one mutex. A group id stays reserved by the kernel while any
// member lives, so signalling a recorded group never reaches an unrelated process while members
// remain; an emptied group is dropped the next time the set is looked at. A group that emptied
// unseen may have its id taken again by a group of another session (a shell's job, a service):
// exit signals only the groups of this program's own session, where every child it starts stays.
#include "core/process/child_groups.h"

#include "core/process/process_list.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::child_groups {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<pid_t> groups;
    bool closed = false;
};

Registry& registry()
{
    static Registry* instance = new Registry;  // never destroyed: children may be reaped during exit
    return *instance;
}

bool has_members(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// The groups among `groups` with a member that still runs (a zombie waiting for its reap does not)
// in this process's session, read from /proc: called only while exiting. Without a readable /proc,
// `groups` as they are.
std::vector<pid_t> running_groups(const std::vector<pid_t>& groups)
{
    const auto processes = list_process_ids();
    if (!processes)
        return groups;
    std::vector<pid_t> running;
    const pid_t own_session = ::getsid(0);
    for (const pid_t process : *processes) {
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid pgrp session ...": the command may hold blanks and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0, group = 0, session = 0;
        if (!(rest >> state >> parent >> group >> session) || state == 'Z' || state == 'X' || session != own_session)
            continue;
        if (std::find(groups.begin(), groups.end(), group) != groups.end() &&
            std::find(running.begin(), running.end(), group) == running.end())
            running.push_back(group);
    }
    return running;
}

// Drops the recorded groups that have emptied. The caller holds the mutex.
void prune(Registry& state)
{
    std::erase_if(state.groups, [](pid_t group) { return !has_members(group); });
}

}  // namespace

bool enter(pid_t group)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    if (state.closed)
        return false;
    // Groups whose leader was reaped but whose members lived on are looked at again here, so the
    // set stays as small as what is really running.
    if (state.groups.size() >= 64)
        prune(state);
    state.groups.push_back(group);
    return true;
}

void leave(pid_t group)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    if (has_members(group))
        return;
    std::erase(state.groups, group);
}

bool closing()
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    return state.closed;
}

void close()
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    state.closed = true;
}

namespace {

// SIGTERM to `groups` as running_groups finds them, `grace` for them to end, SIGKILL to the rest.
void end_running(std::vector<pid_t> groups, std::chrono::milliseconds grace)
{
    groups = running_groups(groups);
    for (const pid_t group : groups)
        ::kill(-group, SIGTERM);
    // An unreaped leader is a zombie and no longer counts; only members that still run keep a
    // group here, so a group whose owner has not reaped it yet does not hold exit up.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    auto step = std::chrono::milliseconds(1);
    while (!groups.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(50));
        groups = running_groups(groups);
    }
    for (const pid_t group : groups)
        ::kill(-group, SIGKILL);
}

}  // namespace

void end_groups(std::vector<pid_t> groups, std::chrono::milliseconds grace)
{
    auto& state = registry();
    {
        std::lock_guard lock(state.mutex);
        prune(state);
        std::erase_if(groups, [&](pid_t group) {
            return std::find(state.groups.begin(), state.groups.end(), group) == state.groups.end();
        });
    }
    if (!groups.empty())
        end_running(std::move(groups), grace);
}

void end_all(std::chrono::milliseconds grace)
{
    auto& state = registry();
    std::vector<pid_t> groups;
    {
        std::lock_guard lock(state.mutex);
        state.closed = true;
        prune(state);
        groups = state.groups;
    }
    end_running(std::move(groups), grace);
}

}  // namespace orvane::child_groups
