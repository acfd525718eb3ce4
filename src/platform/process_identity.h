// Who a process id belongs to, as /proc tells it: its start time (clock ticks after boot) and the
// program it runs. A recorded id is trusted only while both still match, so an id that has since
// been reused by an unrelated process is never signalled. The command line is kept for the record
// only: a program may rewrite it (npm and npx retitle themselves).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::platform {

struct ProcessIdentity {
    std::uint64_t start_time = 0;           // field 22 of /proc/PID/stat
    std::string executable;                 // the target of /proc/PID/exe
    std::vector<std::string> command_line;  // /proc/PID/cmdline at the time it was read
    // The same process: start time and program; the command line may have been rewritten.
    bool same_as(const ProcessIdentity& other) const
    {
        return start_time == other.start_time && executable == other.executable;
    }
};

// The identity of the running process `pid`, none when there is none (or it is a zombie).
std::optional<ProcessIdentity> read_process_identity(pid_t pid);

// True when `pid` still is the process of `expected`.
bool is_same_process(pid_t pid, const ProcessIdentity& expected);

// Ends the process group that `pid` leads (SIGTERM, up to `grace_ms` to end, then SIGKILL), only
// when `pid` still is `expected` and leads its own group; else signals nothing. True when it was
// that process and it was signalled.
bool stop_process_group(pid_t pid, const ProcessIdentity& expected, int grace_ms = 2000);

}  // namespace orvane::platform
