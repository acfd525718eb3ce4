// The processes of the system as /proc lists them, for the few places that must look at all of
// them (what is left of a group at exit, how many processes the user runs, who uses a file).
#pragma once
#include <optional>
#include <sys/types.h>
#include <vector>

namespace orvane {

// The id of every process /proc lists at this moment, in its order; none when /proc cannot be
// read. A process may end, and its id be taken again, right after the list is made. Any thread.
std::optional<std::vector<pid_t>> list_process_ids();

}  // namespace orvane
