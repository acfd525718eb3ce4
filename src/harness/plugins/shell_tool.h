// The shell tool "run_command": one command line through dash (else /bin/sh) in the agent's
// working folder, after the dangerous-command classifier and the permission gate, in a process
// group of its own that a time-out or the chat's stop ends as a whole.
#pragma once
#include "harness/permissions/command_classifier.h"
#include "harness/tool_plugin.h"
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane {
class CancelToken;
class ChildGroupSet;
}

namespace orvane::harness {

class CommandBoundary;

std::unique_ptr<ToolPlugin> make_core_shell_plugin();

// The shell a command line runs in, and how the classifier reads it: dash where it is installed
// (/bin/sh on Debian), whose grammar the classifier reads exactly, else /bin/sh, read as dash or
// bash. Looked up once; any thread.
struct CommandShell {
    std::string program;
    LineShell grammar;
};
const CommandShell& command_shell();

// Runs `command` with `command_shell() -c` in `workdir` (standard input the null device, the environment
// inherited) and answers the tool's text: "[退出码 N]\n" with the output, "命令启动失败: {}", or,
// when `timeout` passes or `stop` is raised, the time-out or stop text after the whole group has
// been killed and reaped. The command's group joins `children` (when given), whose owner ends what
// the command left running. With a `boundary` the command runs inside it, and the text ends with
// a "工作区外的写入被系统拒绝: PATH" line for each write its output says was refused. Asks nothing:
// the checks come before. Blocking, on the caller's task.
std::string run_shell_command(const std::string& command, const std::filesystem::path& workdir,
                              std::chrono::seconds timeout, const CancelToken* stop = nullptr,
                              ChildGroupSet* children = nullptr, const CommandBoundary* boundary = nullptr);

// Whether a line ends processes by number or name (kill, pkill, killall, fuser -k …): where the
// boundary cannot keep signals inside the command, such a line is the user's to allow.
bool line_sends_signals(const CommandReview& review);

}  // namespace orvane::harness
