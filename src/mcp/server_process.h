// MCP server processes the user starts from the MCP dialog: launched detached (nothing speaks MCP
// with them), remembered by server id in memory and, with their /proc identity, in a private file
// of the application data folder, so that a later stop — also after a restart — signals a
// process only while it still is the one that was started.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mcp {

// Server id → process id of the servers started in this run; empty at every start. Any thread.
class McpProcessTable {
public:
    static McpProcessTable& shared();
    std::optional<std::uint32_t> find(const std::string& server_id) const;
    void insert(const std::string& server_id, std::uint32_t pid);
    void erase(const std::string& server_id);
};

// Installs a package named in `arguments` when missing, then starts the package's own script
// through node, else npx's script through node with "--yes"; the command text is never run as a
// program. The child leads its own process group and has /dev/null for its standard streams.
// Records it in the table and the identity file. Texts: the text of find_npx_cli_js, "启动失败:
// {}", "无法获取 PID". Blocking (an npm installation may take minutes).
Result<std::uint32_t> launch_mcp_server_process(const std::string& server_id, const std::string& command,
                                                const std::vector<std::string>& arguments);

// Ends the process group of server `server_id`'s process `pid`, but only when the identity
// recorded at its start says `pid` still is that process. False when it is not (gone, reused by
// another process, never recorded) and nothing was signalled. Forgets the recorded identity.
// Blocking for up to two seconds while the group ends.
bool kill_process_by_pid(const std::string& server_id, std::uint32_t pid);

}  // namespace orvane::mcp
