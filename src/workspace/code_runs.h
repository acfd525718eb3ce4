// Running code the user typed: one snippet with its output answered at the end, and sandbox
// sessions whose runs stream their output line by line as "sandbox_output" events. Scripts go into
// private folders (mode 0700) under names of their own; python3 and node come from PATH, shell
// scripts run with /bin/sh.
#pragma once
#include "core/result.h"
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::workspace {

// Runs a "python" or "shell" snippet for at most `timeout_seconds` (0 counts as 1) and answers what
// it printed (stdout trimmed, then "STDERR:" and stderr trimmed), "(无输出)", or "❌ 执行失败: {}".
// Python reads `stdin_input` and a line feed; a shell script reads nothing. Each stream keeps at
// most 8 MiB. The script file is gone when this returns. Blocking: call from a task.
std::string execute_code(std::string_view language, std::string_view code, std::uint64_t timeout_seconds,
                         const std::optional<std::string>& stdin_input);

// A new sandbox session with a private folder of its own; answers its id "sandbox_{millis}",
// unique within this run. Fails with "创建沙箱目录失败: {}". Any thread.
Result<std::string> create_sandbox_session();

struct SandboxFile {
    std::string name;
    std::uint64_t size = 0;
    bool is_dir = false;
    std::string modified;  // local "%Y-%m-%d %H:%M:%S"
};
struct SandboxInfo {
    std::string session_id;
    std::string dir;
    std::vector<SandboxFile> files;
};

// Fails with "沙箱会话不存在".
Result<SandboxInfo> get_sandbox_info(std::string_view session_id);
std::vector<std::pair<std::string, std::string>> list_sandbox_sessions();  // (id, folder)

// Writes `code` as main.py, main.js or main.sh in the session's folder, sends "sandbox_info", runs
// it and forwards each line of stdout and stderr as it comes (invalid UTF-8 replaced, a line longer
// than 64 KiB sent in pieces); after `timeout` the run's process group is ended with a notice, and
// once the script itself has ended, what it left running in its group ends too. Sends "sandbox_done" with the exit code (1 when stopped or timed out, 0 when the session was
// cleaned up meanwhile) and returns once the run has ended. Fails with "沙箱会话不存在",
// "不支持的语言: {}", "写入脚本失败: {}" or "启动进程失败: {}". Blocking: call from a task.
Result<> execute_sandbox_code(std::string_view session_id, std::string_view code, std::string_view language,
                              std::chrono::seconds timeout);

// Ends the process group of the session's running script, if any; the session stays. Any thread.
void stop_sandbox(std::string_view session_id);
// Ends the running script, removes the session and its folder. Any thread.
void cleanup_sandbox(std::string_view session_id);
// cleanup_sandbox for every session: at exit, so no session's folder outlives the program.
void cleanup_all_sandboxes();

}  // namespace orvane::workspace
