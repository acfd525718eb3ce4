// The processes of the system as /proc lists them, for the few places that must look at all of
// them (what is left of a group at exit, how many processes the user runs, who uses a file).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvane {

// The id of every process /proc lists at this moment, in its order; none when /proc cannot be
// read. A process may end, and its id be taken again, right after the list is made. Any thread.
std::optional<std::vector<pid_t>> list_process_ids();

// /proc/{pid}/{name} ("cmdline", "stat"), at most 1 MiB of it; none when the process is gone, also
// when it ends while the file is read (the read fails with ESRCH, which a std::ifstream read through
// istreambuf_iterator throws). Every file but "stat" and "status" is read under the bounds of
// read_regular_file, none past them: reading another process's command line takes that process's
// memory lock, which a process stopped in a page fault on a stalled mount holds for good. Any thread.
std::optional<std::string> read_process_file(pid_t pid, std::string_view name);

// When `pid` started (field 22 of its stat, clock ticks after boot): with the id, what tells one
// process from a later one that took its id. None when it is gone. Any thread.
std::optional<std::uint64_t> process_start_time(pid_t pid);

}  // namespace orvane
