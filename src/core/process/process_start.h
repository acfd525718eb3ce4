// The one place where this program starts a process. The child gets its three standard streams as
// planned here and nothing else: every other descriptor this process holds is closed before the
// program runs, whether or not it is close-on-exec (a library's, or one another thread opened a
// moment ago). It starts with every signal at its default and none blocked, whatever the
// starting thread ignores or blocks.
#pragma once
#include "core/result.h"
#include <spawn.h>
#include <sys/types.h>

namespace orvane {

// Where the child's process group or session lies. A group of its own is always a session of its
// own, without a controlling terminal; Inherited keeps the program's group and session.
enum class ChildGroup { Inherited, Own, OwnSession };

class ProcessStart {
public:
    ProcessStart();
    ~ProcessStart();
    ProcessStart(const ProcessStart&) = delete;
    ProcessStart& operator=(const ProcessStart&) = delete;

    // Standard stream `target` (0, 1 or 2) of the child, in the order called; a stream not named
    // is this process's own. The descriptor `fd` of this process (it stays open here):
    void stream_from(int target, int fd);
    // the null device:
    void stream_to_null(int target);
    // the file at `path` opened with `flags`: a terminal opened so by a child in its own session
    // becomes its controlling terminal:
    void stream_from_path(int target, const char* path, int flags);
    // the child's stream `source`, as set up by then:
    void stream_copy(int target, int source);

    void working_directory(const char* folder);
    void group(ChildGroup);
    // The child starts inside the Landlock rule set `ruleset_fd` (see confinement.h), which stays
    // open here and is not passed on to the child.
    void confine(int ruleset_fd) { m_ruleset = ruleset_fd; }

    // Starts `program` (a path; with `search_path`, a name without "/" is looked up on PATH as
    // execvp does) with `argv` and `envp`, each ending in a null pointer. Answers the child's pid,
    // or the system's reason (as text, the errno in the detail) when it could not start: a
    // program that cannot be executed fails here, not in the child.
    Result<pid_t> start(const char* program, char* const argv[], char* const envp[], bool search_path = false);

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
    short m_flags = 0;
    int m_error = 0;  // the first failure of a step above, reported by start
    int m_ruleset = -1;
};

// Reaps `pid`, a child of this process, when it has ended and was not started here: an orphan this
// process took in as subreaper (child_groups). A child started here is its owner's to reap, also
// one that ends while its start is still returning. Any thread.
void reap_if_adopted(pid_t pid);

}  // namespace orvane
