// A program running on a pseudo-terminal of its own: its output read from the master side, input
// written to it, the window size set on it. On Linux the child leads its own
// session, so ending it ends everything it started there, in the foreground or not.
#pragma once
#include "core/result.h"
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvane::platform {

struct PseudoTerminalSpec {
    std::vector<std::string> argv;  // argv[0] is an absolute path
    std::filesystem::path working_directory;  // "/" when it cannot be entered
    std::vector<std::string> environment;     // "NAME=value" entries, the whole environment
    unsigned short rows = 30, columns = 100;
};

// Owns the master descriptor and the child. The destructor ends the child (as `end`) and closes
// the master. Reads happen on one thread; writes, resizes, `interrupt` and `end` may come from
// others while it reads.
class PseudoTerminal {
public:
    // Fails with the system's words when the pair cannot be opened or the program cannot start
    // (the child reports a failed exec before this returns).
    static Result<std::unique_ptr<PseudoTerminal>> start(const PseudoTerminalSpec& spec);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    pid_t pid() const { return m_pid; }

    // Blocks until output arrives (at most 8 KiB), the child's side closes (none), or `interrupt`
    // is called (none, and none from then on). Reader thread only.
    std::optional<std::string> read_some();
    // Wakes a blocked read_some for good. Any thread.
    void interrupt();

    // Writes all bytes, waiting at most `timeout` for a program that does not read its input
    // ("终端无响应"). Other failures carry the system's words. One writer at a time.
    Result<> write(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    Result<> resize(unsigned short rows, unsigned short columns);

    // SIGHUP to the child's process group and its foreground job, SIGHUP and SIGTERM to every
    // process group of the child's session (its background jobs too), SIGKILL to what is left
    // after `grace`, and reaps the child. Safe to call more than once and from several threads;
    // returns once the child is reaped and nothing of its session runs, or SIGKILL has been sent.
    void end(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

private:
    PseudoTerminal(int master, pid_t pid, int wake_read, int wake_write);
    int m_master;
    pid_t m_pid;
    int m_wake_read, m_wake_write;
    struct Reaper;
    std::unique_ptr<Reaper> m_reaper;
};

// The user's login shell: $SHELL when it is an absolute executable, else the password entry's
// shell, else /bin/sh.
std::string user_shell();

}  // namespace orvane::platform
