// Runs shell lines where they cannot harm anything and records every program each line started,
// for the differential tests of the shell grammar and of the dangerous-command classifier. The
// sandbox (bubblewrap): the whole file system read-only but one throwaway folder per line and its
// own home folder, a fresh /dev and /proc, namespaces of its own for users, processes, the network
// and the rest, and a cap on processes; the recorder is strace, the sandbox's first process, which
// no line can signal.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::testing {

struct TracedProgram {
    std::vector<std::string> argv;  // as the program was started
    std::vector<std::string> by;    // the argv of the program that started it (a shell, a wrapper …)
};

struct TracedRun {
    std::vector<std::vector<TracedProgram>> lines;  // per line, every program its processes started
    std::string unavailable;  // why no line ran (no user namespaces, no bubblewrap …); empty when they ran
};

// Runs each of `lines` as `shell -c LINE` in `root`/lines/N (or its subfolder `folder`), with PWD
// and OLDPWD naming that folder, HOME `root`/homes/N and PATH `path`, standard input the null
// device, with at most `seconds` of processor time each; then ends whatever they left running.
// `root` is a folder that the caller removes; what it holds of lines/ and homes/ beforehand stays
// for the lines to find.
TracedRun trace_lines(const std::vector<std::string>& lines, const std::filesystem::path& root,
                      const std::string& shell, const std::string& path, int seconds,
                      const std::filesystem::path& folder = {});

}  // namespace orvane::testing
