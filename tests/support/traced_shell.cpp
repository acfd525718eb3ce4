/*
 * Writes the shell lines into one driver script, runs it under strace inside a bubblewrap sandbox,
 * and rebuilds from the trace files which programs belong to which line. strace writes one file
 * per process; the fork results in them link a parent's file to its children's. The extra argument
 * `line:N` marks the process where line N begins, and the walk through the traces starts there. A
 * run that could not start, or that left no trace, is reported in `unavailable` instead of as
 * empty results.
 */
#include "support/traced_shell.h"

#include "core/process/child_process.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

// Makes one shell word of any text. A quote cannot be escaped inside single quotes, so the word is
// closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// strace -xx writes every string as \xHH pairs.
std::string from_hex(std::string_view text)
{
    std::string bytes;
    // The condition means at + 4 <= size, written without a subtraction that could wrap, so only
    // whole groups are read: the eight characters \x6c\x73 are taken at 0 and 4 and give "ls".
    for (std::size_t at = 0; at + 3 < text.size() + 1; at += 4) {
        if (text.substr(at, 2) != "\\x")
            break;
        int value = 0;
        std::from_chars(text.data() + at + 2, text.data() + at + 4, value, 16);
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Holds one of two things: `exec` is set, or `child` is a positive process number.
struct Event {
    std::optional<std::vector<std::string>> exec;  // a successful execve's argv
    int child = 0;                                  // or a fork's new process
};

// One trace file: what its process did, in order.
std::vector<Event> read_trace(const fs::path& file)
{
    std::vector<Event> events;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The result stands after the last ") = ". Lines without one, such as those for a
        // process's exit, carry no event.
        const auto result = line.rfind(") = ");
        if (result == std::string::npos)
            continue;
        const std::string_view value = std::string_view(line).substr(result + 4);
        if (line.starts_with("execve(")) {
            // Only a result of 0 replaced the program. A search through PATH can leave several
            // failed tries (-1 ENOENT) before the one that counts.
            if (!value.starts_with("0"))
                continue;
            // The path and the arguments are hex pairs, so the first brackets on the line are
            // those around argv, and a quote can only begin or end a string.
            const auto open = line.find('[');
            const auto close = line.find(']', open);
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::vector<std::string> argv;
            for (std::size_t at = line.find('"', open); at != std::string::npos && at < close;) {
                const auto end = line.find('"', at + 1);
                argv.push_back(from_hex(std::string_view(line).substr(at + 1, end - at - 1)));
                at = line.find('"', end + 1);
            }
            events.push_back({std::move(argv), 0});
        } else if (line.starts_with("clone(") || line.starts_with("clone3(") || line.starts_with("fork(") ||
                   line.starts_with("vfork(")) {
            // Parsing stops after the number; a failed fork gives -1 and an unreadable result
            // leaves 0, and both are dropped.
            int child = 0;
            std::from_chars(value.data(), value.data() + value.size(), child);
            if (child > 0)
                events.push_back({std::nullopt, child});
        }
    }
    return events;
}

}  // namespace

TracedRun trace_lines(const std::vector<std::string>& lines, const fs::path& root, const std::string& shell,
                      const std::string& path, int seconds, const fs::path& subfolder)
{
    TracedRun run;
    // A line that starts no program still gets its own, empty entry, so results keep the index of
    // their line.
    run.lines.resize(lines.size());
    std::error_code error;
    fs::create_directories(root / "trace", error);
    std::ostringstream driver;
    // The lines run one after another, each in a subshell, so the folder, HOME and the limit of
    // one do not reach the next. The word after LINE becomes $0, which makes the argv four words
    // long: shell, -c, LINE, line:N. The search for the lines' first processes relies on that
    // count.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto folder = root / "lines" / std::to_string(index) / subfolder;
        const auto home = root / "homes" / std::to_string(index);
        fs::create_directories(folder, error);
        fs::create_directories(home, error);
        // A limit of processor time rather than a timer: the lines start nothing that sleeps.
        driver << "(cd " << single_quoted(folder.string()) << " && export HOME=" << single_quoted(home.string())
               << " OLDPWD=\"$PWD\" && ulimit -t " << seconds << " && exec " << shell << " -c "
               << single_quoted(lines[index]) << " line:" << index << ") </dev/null >/dev/null 2>&1\n";
    }
    // Whatever the lines left running ends here: every process but the recorder.
    driver << "kill -9 -1\n";
    std::ofstream(root / "driver.sh") << driver.str();

    SpawnOptions spawn;
    // `root` is bound writable after the read-only "/", at the same path as outside, so the driver
    // and trace paths hold on both sides. strace runs as process 1, which the driver's final kill
    // does not reach. The large -s keeps long arguments from being cut short, and prlimit sits
    // below strace, so the cap is set for the driver and what it starts.
    spawn.argv = {"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--bind", root.string(),
                  root.string(), "--unshare-all", "--unshare-user", "--die-with-parent", "--as-pid-1",
                  "--new-session", "--clearenv", "--setenv", "PATH", path, "--setenv", "LANG", "C.UTF-8", "--chdir",
                  root.string(), "--", "strace", "-ff", "--seccomp-bpf", "-qq", "-e",
                  "trace=execve,fork,vfork,clone,clone3", "-e", "signal=none", "-s", "65536", "-xx", "-o",
                  (root / "trace" / "t").string(), "prlimit", "--nproc=2000", "--", "/bin/sh",
                  (root / "driver.sh").string()};
    spawn.stdin_mode = Stdio::Null;
    RunOptions options;
    // The lines run in turn, so their limits add up: ten lines of 2 seconds get 60 + 20 = 80
    // seconds.
    options.timeout = std::chrono::seconds(60 + seconds * static_cast<int>(lines.size()));
    const auto finished = run_captured(std::move(spawn), options);
    if (!finished) {
        run.unavailable = "bwrap did not start: " + finished.error().detail;
        return run;
    }
    std::map<int, std::vector<Event>> traces;
    // If the folder cannot be opened, the loop has no rounds and the empty map is reported below.
    for (const auto& entry : fs::directory_iterator(root / "trace", error)) {
        const auto name = entry.path().filename().string();
        // "t.123" gives 123; a name of another form leaves 0 and is skipped.
        int pid = 0;
        if (name.starts_with("t."))
            std::from_chars(name.data() + 2, name.data() + name.size(), pid);
        if (pid > 0)
            traces[pid] = read_trace(entry.path());
    }
    if (traces.empty()) {
        run.unavailable = "the sandbox ran nothing: " + finished->stderr_text;
        return run;
    }

    // Each line's first process is the one that started `shell -c LINE line:N`; from there, every
    // program its processes and their children started belongs to the line.
    const auto walk = [&](auto&& self, int pid, std::size_t from, std::vector<std::string> image,
                          std::vector<TracedProgram>& out) -> void {
        const auto found = traces.find(pid);
        if (found == traces.end())
            return;
        const auto& events = found->second;
        for (std::size_t at = from; at < events.size(); ++at) {
            // An exec keeps the process but changes its program, so what follows is credited to
            // the new one: when a shell execs env and env execs ls, `by` of ls is env's argv.
            if (events[at].exec) {
                out.push_back({*events[at].exec, image});
                image = *events[at].exec;
            } else {
                // The child starts with the program its parent was running at the fork. `image` is
                // passed by value, so an exec in the child does not change the parent's.
                self(self, events[at].child, 0, image, out);
            }
        }
    };
    for (const auto& [pid, events] : traces)
        for (std::size_t at = 0; at < events.size(); ++at) {
            const auto& exec = events[at].exec;
            if (!exec || exec->size() != 4 || !(*exec)[3].starts_with("line:"))
                continue;
            std::size_t index = 0;
            std::from_chars((*exec)[3].data() + 5, (*exec)[3].data() + (*exec)[3].size(), index);
            // The walk starts after the shell's own exec: the shell is not listed, but its argv is
            // the `by` of the first program. A number beyond the lines is ignored.
            if (index < run.lines.size())
                walk(walk, pid, at + 1, *exec, run.lines[index]);
        }
    return run;
}

}  // namespace orvane::testing
