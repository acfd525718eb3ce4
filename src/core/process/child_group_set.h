// The process groups of the children one owner started, such as a chat's commands and skill
// scripts, so that what they left running in the background (`server &`) ends with the owner
// instead of outliving it. Any thread.
#pragma once
#include <chrono>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace orvane {

class ChildGroupSet {
public:
    ChildGroupSet() = default;
    ChildGroupSet(const ChildGroupSet&) = delete;
    ChildGroupSet& operator=(const ChildGroupSet&) = delete;
    // Ends what is left, as end_all with a short grace.
    ~ChildGroupSet();

    // Records the group that `group` leads.
    void add(pid_t group);
    // Ends every recorded group that still has members: SIGTERM, at most `grace` to end, then
    // SIGKILL (see child_groups::end_groups, which signals only groups the program still records
    // as its own). Forgets them; a group added later is ended by a later call.
    void end_all(std::chrono::milliseconds grace);

private:
    std::mutex m_mutex;
    std::vector<pid_t> m_groups;  // guarded by m_mutex
};

}  // namespace orvane
