// The process groups this program started and has not seen end, so that none of them outlives it:
// at exit every recorded group is stopped, also one whose leader ended while members it started
// (a `cmd &` of a snippet, an npm child) live on. Any thread.
#pragma once
#include <chrono>
#include <sys/types.h>
#include <vector>

namespace orvane::child_groups {

// Records the group `group` (its leader's pid). False once closing has begun: the caller then ends
// the child itself, at once.
[[nodiscard]] bool enter(pid_t group);

// Called once the leader has been reaped: the group is forgotten unless members of it are still
// alive, which stay recorded until they end or exit stops them.
void leave(pid_t group);

// True once `close` has been called; from then on no child may start.
bool closing();

// Refuses every later `enter`. Idempotent.
void close();

// Sends SIGTERM to those of `groups` that are recorded and still run in this program's session
// (a group that has emptied, and so may be another's by now, is left alone), waits up to `grace`
// for them to end and sends SIGKILL to what is left. Leaves the registry open.
void end_groups(std::vector<pid_t> groups, std::chrono::milliseconds grace);

// Closes, sends SIGTERM to every recorded group that still runs in this program's session (a
// recorded id that another session's group has taken since is left alone), waits up to `grace` for
// them to end and sends SIGKILL to what is left. Returns once every group is gone or has been sent
// SIGKILL.
void end_all(std::chrono::milliseconds grace);

}  // namespace orvane::child_groups
