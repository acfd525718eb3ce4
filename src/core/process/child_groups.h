// The child trees this program started and has not seen end, so that none of them outlives it: a
// child that ends with the program starts as the root of a tree, which holds everything it starts,
// also what leaves its process group or session (`setsid`, a daemon's double fork). The tree is a
// control group of its own where the system lets the program make one (cgroup v1 or v2), and in
// every case the processes found by parent from its root, its group and its members; the program
// is its children's subreaper (`become_subreaper`), so what they orphan is its child and not
// init's. At exit every recorded tree is stopped, also one whose root ended while what it started
// lives on. Any thread.
#pragma once
#include "core/result.h"

#include <chrono>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace orvane {
class ProcessStart;
}

namespace orvane::child_groups {

// Makes this process the subreaper of its descendants (PR_SET_CHILD_SUBREAPER): an orphan of a
// child becomes this process's child, not init's, and stays where a tree can find it. Once, at
// start, before any child.
void become_subreaper();

// Starts `program` through `start` (as ProcessStart::start does) as the root of a new tree, which is recorded. The root leads
// the process group or session `start` sets up for it. An error when it cannot start; nothing,
// with whatever started ended and reaped already, when the exit began meanwhile (then no child
// that ends with the program may start).
Result<std::optional<pid_t>> start_tree(ProcessStart& start, const char* program, char* const argv[],
                                        char* const envp[], bool search_path = false);

// Whether trees get control groups of their own here. Without, a tree is found by parent from
// its root, its group and its members only, so an orphan whose parent has ended (a `setsid -f`)
// is known as an orphan of the program's but no longer as a member of its tree.
bool has_tree_places();

// Records the group `group` (its leader's pid) as a tree without a place of its own: found by its
// group alone. False once closing has begun: the caller then ends the child itself, at once.
[[nodiscard]] bool enter(pid_t group);

// Called once the root has been reaped: the tree is forgotten unless members of it are still
// alive, which stay recorded until they end or exit stops them.
void leave(pid_t group);

// True once `close` has been called; from then on no child may start.
bool closing();

// Refuses every later `enter`. Idempotent.
void close();

// Sends SIGTERM to every running member of those of `trees` that are recorded (their roots' pids:
// the tree's own control group, its root while it is still the process that was started, the
// group it leads in this program's session — a group that has emptied, and so may be another's
// by now, is left alone — and everything these started, found by parent), waits up to `grace`
// for them to end and sends SIGKILL to what is left. Leaves the registry open. True when any of
// `trees` was recorded.
bool end_groups(std::vector<pid_t> trees, std::chrono::milliseconds grace);

// Sends `signal` to the group the recorded tree `tree` leads and to every running member of it,
// as end_groups finds them. Its owner calls it before it reaps the root (an ended root that is not
// reaped yet keeps its group's id its own).
void signal_tree(pid_t tree, int signal);

// Closes, sends SIGTERM to every member of every recorded tree as end_groups finds them, waits up
// to `grace` for them to end and sends SIGKILL to what is left. Returns once every tree is gone
// or has been sent SIGKILL.
void end_all(std::chrono::milliseconds grace);

// Reaps the orphans this process took in as their subreaper that have ended (never a child it
// started itself, which its owner reaps). Called on every start and after every tree's end, so
// ended orphans do not pile up. Any thread.
void reap_adopted();

}  // namespace orvane::child_groups
