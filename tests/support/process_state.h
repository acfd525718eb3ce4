// What /proc says of other processes, for tests that check what a run left behind.
#pragma once
#include "core/process/process_list.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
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

// Every process with its command line (its arguments each ended by NUL), zombies included.
inline std::vector<std::pair<pid_t, std::string>> process_command_lines()
{
    std::vector<std::pair<pid_t, std::string>> found;
    for (const pid_t pid : list_process_ids().value_or(std::vector<pid_t>())) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string line;
        // A process that ends while it is read fails the read (ESRCH), which the stream throws.
        try {
            line.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;
        }
        found.emplace_back(pid, std::move(line));
    }
    return found;
}

// The running processes whose command line is exactly `argv` (its arguments each ended by NUL).
inline std::vector<pid_t> running_with_command(std::string_view argv)
{
    std::vector<pid_t> found;
    for (const auto& [pid, line] : process_command_lines())
        if (line == argv && is_running(pid))
            found.push_back(pid);
    return found;
}

// The running processes one of whose arguments is exactly `argument`, each with its arguments.
inline std::vector<std::pair<pid_t, std::vector<std::string>>> running_with_argument(std::string_view argument)
{
    std::vector<std::pair<pid_t, std::vector<std::string>>> found;
    for (const auto& [pid, line] : process_command_lines()) {
        std::vector<std::string> argv;
        for (std::size_t start = 0, end; (end = line.find('\0', start)) != std::string::npos; start = end + 1)
            argv.push_back(line.substr(start, end - start));
        if (std::ranges::find(argv, argument) != argv.end() && is_running(pid))
            found.emplace_back(pid, std::move(argv));
    }
    return found;
}

}  // namespace orvane::testing
