#include "platform/process_identity.h"

#include "core/process/process_list.h"

#include <chrono>
#include <filesystem>
#include <csignal>
#include <sstream>
#include <thread>

namespace orvane::platform {

namespace {

struct StatFields {
    char state = '?';
    pid_t group = 0;
    std::uint64_t start_time = 0;
};

// /proc/PID/stat: "pid (comm) state ppid pgrp …"; comm may hold blanks and parentheses, so the
// fields are read after its last ')'.
std::optional<StatFields> read_stat(pid_t pid)
{
    const std::string text = read_process_file(pid, "stat").value_or(std::string());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    StatFields fields;
    long long parent = 0;
    long long group = 0;
    rest >> fields.state >> parent >> group;
    std::string skipped;
    for (int field = 6; field < 22 && rest; ++field)  // fields 6 … 21
        rest >> skipped;
    rest >> fields.start_time;
    if (!rest)
        return std::nullopt;
    fields.group = static_cast<pid_t>(group);
    return fields;
}

}  // namespace

std::optional<ProcessIdentity> read_process_identity(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    auto raw = read_process_file(pid, "cmdline");
    if (!raw)
        return std::nullopt;  // it ended meanwhile
    std::error_code failed;
    const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", failed);
    if (failed)
        return std::nullopt;
    ProcessIdentity identity{stat->start_time, executable.string(), {}};
    std::size_t start = 0;
    for (std::size_t end; (end = raw->find('\0', start)) != std::string::npos; start = end + 1)
        identity.command_line.push_back(raw->substr(start, end - start));
    if (start < raw->size())
        identity.command_line.push_back(raw->substr(start));
    return identity;
}

bool is_same_process(pid_t pid, const ProcessIdentity& expected)
{
    auto now = read_process_identity(pid);
    return now && now->same_as(expected);
}

bool stop_process_group(pid_t pid, const ProcessIdentity& expected, int grace_ms)
{
    if (!is_same_process(pid, expected))
        return false;
    auto stat = read_stat(pid);
    const bool leads_group = stat && stat->group == pid;
    auto signal = [&](int number) { leads_group ? ::kill(-pid, number) : ::kill(pid, number); };
    signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (std::chrono::steady_clock::now() < deadline && is_same_process(pid, expected))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The group id is signalled again only while its leader is still the same process: once the
    // leader is gone its id may be taken by another group. The whole group had the SIGTERM.
    if (is_same_process(pid, expected))
        signal(SIGKILL);
    return true;
}

}  // namespace orvane::platform
