// A Landlock rule set that a child enters before its program runs, and the step that puts it
// there. The rule set itself is made by platform/write_boundary; here it is only an owned
// descriptor, so core starts confined children without knowing what the rules say.
#pragma once
#include <functional>

namespace orvane {

class Confinement {
public:
    // Takes ownership of `ruleset_fd` (a landlock_create_ruleset descriptor with its rules added).
    explicit Confinement(int ruleset_fd) noexcept : m_ruleset(ruleset_fd) {}
    ~Confinement();
    Confinement(const Confinement&) = delete;
    Confinement& operator=(const Confinement&) = delete;

    int ruleset_fd() const { return m_ruleset; }

private:
    int m_ruleset;
};

// Runs `start` (a posix_spawn call, answering its error number) on a launcher thread that first
// sets no-new-privileges and enters the rule set `ruleset_fd`, then ends. A domain belongs to the
// thread that entered it and to the children it starts from then on, so the child begins inside
// the domain before it executes anything, while this process and its other threads stay outside.
// Answers `start`'s error number, or the errno of the step that failed (nothing started then).
int run_confined(int ruleset_fd, const std::function<int()>& start);

}  // namespace orvane
