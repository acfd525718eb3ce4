/*
 * Scans /proc for this user's processes that run from the given paths or name one on their command
 * line, and ends them. end_processes_using scans twice, before SIGTERM and again after the grace
 * period, and sends SIGKILL only to pids found both times. Paths are compared as text, so a link
 * in a given path or an argument is not resolved.
 */
#include "tools/install/process_sweep.h"

#include "core/process/process_list.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// Whether `candidate` is `root` or lies inside it, after lexical normalisation.
bool lies_inside(const fs::path& candidate, const fs::path& root)
{
    const std::string inner = candidate.lexically_normal().string();
    std::string outer = root.lexically_normal().string();
    while (outer.size() > 1 && outer.back() == '/')
        outer.pop_back();
    // The added slash keeps siblings apart: "/opt/tool-extra" is not inside "/opt/tool", while
    // "/opt/tool/bin" is.
    return inner == outer || inner.starts_with(outer + "/");
}

bool matches(const fs::path& candidate, std::span<const fs::path> paths)
{
    // A relative argument would depend on that process's working directory. The empty path of an
    // unreadable exe link is refused here too.
    if (!candidate.is_absolute())
        return false;
    for (const auto& path : paths)
        if (lies_inside(candidate, path.lexically_normal()))
            return true;
    return false;
}

std::vector<std::string> command_line(pid_t pid)
{
    // A process that ends while it is read has no command line any more.
    const std::string raw = read_process_file(pid, "cmdline").value_or(std::string());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        // The arguments end in NUL, so for "sh\0-c\0" start moves 0, 3, 6 and the loop stops at
        // the size without an empty last argument.
        start = end + 1;
    }
    return args;
}

}  // namespace

std::vector<pid_t> processes_using(std::span<const fs::path> paths)
{
    std::vector<pid_t> found;
    const pid_t self = getpid();
    const uid_t user = getuid();
    for (const pid_t pid : list_process_ids().value_or(std::vector<pid_t>())) {
        const fs::path folder = "/proc/" + std::to_string(pid);
        struct stat info{};
        if (pid == self || stat(folder.c_str(), &info) != 0 || info.st_uid != user)
            continue;
        std::error_code ignored;
        bool hit = matches(fs::read_symlink(folder / "exe", ignored), paths);
        // A script's interpreter may lie outside the paths, but the script itself shows up as an
        // argument.
        for (const auto& arg : hit ? std::vector<std::string>{} : command_line(pid))
            if (matches(arg, paths)) {
                hit = true;
                break;
            }
        if (hit)
            found.push_back(pid);
    }
    return found;
}

void end_processes_using(std::span<const fs::path> paths, std::chrono::milliseconds grace)
{
    const auto pids = processes_using(paths);
    if (pids.empty())
        return;
    for (pid_t pid : pids)
        kill(pid, SIGTERM);
    // Sleeps the whole grace period even if all of them end at once.
    std::this_thread::sleep_for(grace);
    // Only those still using the paths: a pid reused meanwhile by another program is left alone.
    for (pid_t pid : processes_using(paths))
        if (std::find(pids.begin(), pids.end(), pid) != pids.end())
            kill(pid, SIGKILL);
}

}  // namespace orvane::tools
