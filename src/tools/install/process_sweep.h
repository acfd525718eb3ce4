// Ends the processes that hold an installed tool's files, so npm can replace them: only this
// user's own processes, only those whose executable or command line lies inside the given paths,
// each by its pid. Never this process. Blocking for up to the grace period; any thread.
#pragma once
#include <chrono>
#include <filesystem>
#include <span>
#include <sys/types.h>
#include <vector>

namespace orvane::tools {

// The pids of this user's processes (this one excepted) whose /proc exe or one of whose absolute
// command-line arguments is one of `paths` or lies inside one of them.
std::vector<pid_t> processes_using(std::span<const std::filesystem::path> paths);

// SIGTERM to each of processes_using(paths), then SIGKILL to those still there after `grace`.
// Failures are ignored.
void end_processes_using(std::span<const std::filesystem::path> paths,
                         std::chrono::milliseconds grace = std::chrono::milliseconds(800));

}  // namespace orvane::tools
