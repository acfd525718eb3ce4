// Which MCP servers the list sync wrote into each tool file, so that a later sync removes only
// those and never an entry the user or the tool itself put there. A file of the program's own:
// app_data_dir()/mcp_synced_servers.json, {"files": {"<file path>": ["<server id>", …]}}.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace orvane::tools {

// The server ids written into `file` by its last sync; none when it was never synced, or when the
// record cannot be read (then nothing counts as the program's, which keeps every entry). Any thread.
std::optional<std::set<std::string>> synced_server_ids(const std::filesystem::path& file);

// Records `ids` as the servers written into `file`, keeping the other files' entries. Fails with
// "记录已同步的 MCP 服务器失败: {reason}". Any thread; calls are serialised.
Result<> record_synced_server_ids(const std::filesystem::path& file, const std::set<std::string>& ids);

}  // namespace orvane::tools
