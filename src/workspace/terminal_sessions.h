// Terminals inside the window: the user's shell on a pseudo-terminal of its own, opened for one
// managed tool, its output streamed to the page as "terminal_output" and "terminal_exit" events.
// The registry of open sessions lives in memory for the program's life.
#pragma once
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::workspace {

struct TerminalTool {
    std::string_view tool_id;
    std::string_view command;  // must be found before a terminal opens; empty: the plain shell
    std::string_view display_name;
};

// The tools that may have a terminal, or none.
const TerminalTool* terminal_tool(std::string_view tool_id);

struct TerminalInfo {
    std::string session_id;
    std::string tool_id;
    std::string tool_name;
};

// Opens a session for `tool_id` in `cwd` (none or empty: the home folder; not a folder: $HOME,
// then the program's folder) at 30 rows by 100 columns and answers its id
// "term_{tool}_{millis}", unique within this run. Its output goes out from a reader thread of its
// own until the shell's side closes; then "terminal_exit" is sent and the session forgotten.
// `tools_folder`, when given, is where the program installs tools: the program's tool folders are
// looked in before PATH and put first on the shell's PATH, so a tool installed there is found.
// Fails with "未知工具", "{command} 未安装或不在 PATH 中" or "启动失败: {}". Any thread.
Result<std::string> create_terminal_session(std::string_view tool_id, const std::optional<std::string>& cwd,
                                            const std::filesystem::path& tools_folder = {});

// Writes `data` as it is; writes to one session never interleave. Fails with "终端不存在" or
// "写入失败: {}" (also when the shell has not read its input for 10 s). Any thread; blocks.
Result<> write_terminal(std::string_view session_id, std::string_view data);

// Fails with "终端不存在" or "调整终端大小失败: {}". Any thread.
Result<> resize_terminal(std::string_view session_id, unsigned short columns, unsigned short rows);

// The open sessions, in no particular order. Any thread.
std::vector<TerminalInfo> list_terminals();

// Removes the session, ends its shell (and its process group) and reaps it; an unknown id does
// nothing. Returns once the shell has ended. Any thread; blocks up to a second.
void close_terminal(std::string_view session_id);

// Removes every session and ends each as close_terminal does, side by side: SIGKILL to what of a
// session still runs after `grace`. For the program's exit, so that no shell the user opened here,
// nor a job it runs, outlives the program. Any thread; returns once every one has ended.
void close_all_terminals(std::chrono::milliseconds grace);

// At exit: wakes every session's reader for good, so each sends "terminal_exit", ends its shell
// and returns. Any thread; never waits.
void stop_terminal_readers();

}  // namespace orvane::workspace
