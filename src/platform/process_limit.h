// Bounds how many processes a child and everything it starts may run at once, so that a fork loop
// in code the user or the model wrote cannot fill the system's process table. The means is the
// strongest the system offers: a pids control group of the program's own (which also lets every
// member be found and ended, whatever group or session it moved to), else the user's process limit
// (RLIMIT_NPROC, which a superuser is exempt from).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

enum class LimitMeans { ControlGroup, UserProcessLimit, None };

class ProcessLimit {
public:
    // A limit of `max_processes` for one run. Never fails: without any means it limits nothing
    // (`means()` says which one applies).
    static ProcessLimit create(unsigned max_processes);
    ProcessLimit(ProcessLimit&&) noexcept;
    ProcessLimit& operator=(ProcessLimit&&) noexcept;
    ~ProcessLimit();  // ends what is left inside the control group and removes it

    LimitMeans means() const;

    // The command line that runs `argv` (argv[0] a full path) inside the limit: the child enters
    // the control group, or takes the lowered limit, before it runs the program.
    std::vector<std::string> wrap(std::vector<std::string> argv) const;

    // Sends SIGKILL to every process still inside the control group (none without one).
    void end_members() const;

private:
    struct Impl;
    explicit ProcessLimit(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::platform
