// The shell tool "run_command": one command line through /bin/sh in the agent's working folder,
// after the dangerous-command classifier and the permission gate, in a process group of its own
// that a time-out or the chat's stop ends as a whole.
#pragma once
#include "harness/tool_plugin.h"
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane {
class CancelToken;
}

namespace orvane::harness {

std::unique_ptr<ToolPlugin> make_core_shell_plugin();

// Runs `command` with `/bin/sh -c` in `workdir` (standard input the null device, the environment
// inherited) and answers the tool's text: "[退出码 N]\n" with the output, "命令启动失败: {}", or,
// when `timeout` passes or `stop` is raised, the time-out or stop text after the whole group has
// been killed and reaped. Asks nothing: the checks come before. Blocking, on the caller's task.
std::string run_shell_command(const std::string& command, const std::filesystem::path& workdir,
                              std::chrono::seconds timeout, const CancelToken* stop = nullptr);

}  // namespace orvane::harness
