// What /proc says of other processes, for tests that check what a run left behind.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvane::testing {

// Running, as opposed to gone or a zombie waiting for whoever has to reap it.
inline bool is_running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The running processes whose command line is exactly `argv` (its arguments each ended by NUL).
inline std::vector<pid_t> running_with_command(std::string_view argv)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream cmdline(entry->path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (line == argv && is_running(std::stoi(name)))
            found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace orvane::testing
