// MCP server processes the user starts from the MCP dialog: nothing speaks MCP with them, but their
// standard input is a pipe the program holds open and never writes, so a server that serves until
// its input ends keeps running. Each is watched: one that ends within the start window is a failed
// start, one that ends later is forgotten. They are remembered by server id in memory and, with
// their /proc identity, in a private file of the application data folder, so that a later stop —
// also after a restart — signals a process only while it still is the one that was started.
#pragma once
#include "core/result.h"
#include "mcp/launch.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {
class Database;
}

namespace orvane::mcp {

// Server id → process id of the servers started in this run; empty at every start. Any thread.
class McpProcessTable {
public:
    static McpProcessTable& shared();
    std::optional<std::uint32_t> find(const std::string& server_id) const;
    void insert(const std::string& server_id, std::uint32_t pid);
    void erase(const std::string& server_id);
    // Removes the entry only while it holds `pid`; true when it did.
    bool erase_if_holds(const std::string& server_id, std::uint32_t pid);
    // Runs `action` with the entry's process id, holding the table so that no removal of the entry
    // (a watched end) comes between the look-up and what `action` records; nothing when absent.
    void with_entry(const std::string& server_id, const std::function<void(std::uint32_t)>& action) const;
};

// Told once when a process a start recorded ends while its table entry still names it (on its
// own: a stop removes the entry first), with the server id, the process id and how it ended
// ("进程已退出 (退出码 N)" or "(信号 N)", and the tail of its standard error). Runs on the
// process's watch thread.
using McpProcessEnded = std::function<void(const std::string& server_id, std::uint32_t pid, const std::string& how)>;

// How long a started server must keep running before its start counts as a success.
inline constexpr std::chrono::milliseconds mcp_start_window{1500};

struct StartedProcess {
    std::uint32_t pid = 0;
    bool already_running = false;  // the server's process of an earlier start still runs
};

// Splits `command` as the discovery does and appends `arguments`. Installs a package the line
// names when missing, then starts the package's own script through node; a package runner (npx,
// npm, …) whose package does not resolve becomes npx's script through node with "--yes", and any
// other program is run itself with its arguments. The child leads its own process group; its standard input is the held pipe, its output
// the null device and its standard error a pipe whose last bytes are kept. Waits up to
// `mcp_start_window`: a process that ends in it fails the start with "启动失败: 进程已退出 (退出码
// {}){}" (or "(信号 {})") and the tail of its standard error, and is not recorded. Otherwise records
// it in the table and the identity file and calls `on_end` when it ends later. Texts also: the
// installation's failure ("安装 {package} 失败: {reason}"; nothing is started then), the text of
// find_npx_cli_js, "启动失败: {}", "无法获取 PID". A server whose recorded process (of this run, or
// of an earlier one whose identity still matches) runs starts nothing: that process is answered,
// `already_running`. Starts of one server run one after the other. Blocking (an npm installation
// may take minutes).
Result<StartedProcess> launch_mcp_server_process(const std::string& server_id, const std::string& command,
                                                const std::vector<std::string>& arguments,
                                                const InstallOptions& install, McpProcessEnded on_end = {});

// Closes the held standard input of server `server_id`'s process `pid` and ends its process group,
// but only when the identity recorded at its start says `pid` still is that process. False when it
// is not (gone, reused by another process, never recorded) and nothing was signalled. Forgets the
// recorded identity. Blocking for up to two seconds while the group ends.
bool kill_process_by_pid(const std::string& server_id, std::uint32_t pid);

// Once at start-up, before any start: a row's recorded process outlives the run that started it
// only while its recorded identity still matches a live process (a stdio server ends with the run
// that held its input). Clears the process columns of every other row that records one, and
// forgets the identities of processes that are gone.
void forget_ended_mcp_processes(const db::Database& database);

}  // namespace orvane::mcp
