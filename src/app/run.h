// Builds the application context on its own 8 MiB thread, then the shell, and runs it.
#pragma once
#include "shell/single_instance.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::app {

// What the whole process needs before its first thread starts, so every thread inherits it:
// SIGPIPE ignored (a write to a pipe whose reader is gone, a child's input or the program's own
// standard output under `| head`, then fails with EPIPE, which every write checks, instead of
// ending the program), and in a release build no core dump and no ptrace by other processes of the
// user, since the memory holds the provider keys and the bridge token. `main` calls it first.
void prepare_process();

// Returns the process exit code: the code an exit request asked for, 0 when a running instance took
// this start's arguments, 1 when an instance holds the single-instance socket but does not answer
// or the shell could not start, 101 when the application context could not be built. A restart requested through the shell starts the program anew instead.
int run(int argc, char** argv);

// The pending install link of a start: a copy of the first argument that begins with "tarnwell://"
// (the prefix alone counts), or nothing.
std::optional<std::string> pending_install_link(const std::vector<std::string>& args);

// What a start that a running instance took prints: the address of its pages when it serves a
// browser, or that it shows a window and has none; nothing when the start did not ask for an
// address (`wanted_address`) or the instance said nothing of itself.
std::optional<std::string> second_start_line(const shell::InstanceAnswer& running, bool wanted_address);

// Why a start ends when an instance holds the socket but does not answer; `pid` 0: not known.
std::string not_answering_text(pid_t pid);

// Why a start ends when another program holds the profile's lock and no socket of this start
// reaches it (it runs in another session, or its socket was removed); `pid` 0: not known.
std::string other_session_text(pid_t pid);

struct StartOptions {
    bool browser = false;   // --browser: serve the pages to a browser instead of opening a window
    int port = 0;           // --port N with --browser; 0 picks a free one
    bool port_given = false;
};
// Reads --browser and --port N (or --port=N); other arguments are left to the rest of the program.
StartOptions read_start_options(const std::vector<std::string>& args);

// The browser-mode port of the last start, kept in `file`: 0 when the file is missing or holds no
// port. A start without --port asks for it again, since the page's storage (the first-run and
// agreement flags, the theme) belongs to its origin, and so to the port.
int remembered_browser_port(const std::filesystem::path& file);
void remember_browser_port(const std::filesystem::path& file, int port);

// Ends the process with `status` without running static destructors or exit handlers, for an exit
// that leaves a thread running (it may still use any of them). The log and the standard streams
// are flushed first. The database stays open: what was committed is on disk, and SQLite rolls
// back at the next open whatever a transaction had half done. Does not return.
[[noreturn]] void exit_without_teardown(int status);

}  // namespace orvane::app
