// The "mcpServers" section of the managed tools' own JSON configuration files: read back as it
// stands, and brought in line with the MCP servers the user linked to the tool, keeping every
// entry the program did not write.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/agent/mcp_servers.h"
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::tools {

// The file that holds the tool's MCP list: "claude-code" ~/.claude.json, "codex"
// ~/.codex/config.json, "opencode" ~/.opencode/config.json, "openclaw" ~/.openclaw/config.json.
// None for every other id (compared byte for byte) and when there is no home folder.
std::optional<std::filesystem::path> mcp_config_path(std::string_view tool_id);

// The value of "mcpServers" in the tool's file, whatever its kind; {} when the file's top level
// has no such member or is not an object. Fails with "工具 {} 不支持 MCP 配置", "读取配置失败: {}"
// (a missing file included) or "解析配置失败: {}". For "claude-code" only ~/.claude.json is read.
// Any thread.
Result<json> read_mcp_config(std::string_view tool_id);

// The "mcpServers" object built from `servers`: one member per server id (a later duplicate wins),
// by transport: "stdio" {command, args, env}; "http" and "streamable-http" {type
// "streamable-http", url, headers}; "sse" {type "sse", url}; any other transport is left out.
// `args`, `env` and `headers` appear only when they hold valid JSON. Flags are not looked at.
json mcp_servers_section(std::span<const db::McpServer> servers);

// Writes mcp_servers_section(servers) into "mcpServers" of the tool's file under the file's
// ConfigFileLock and the write rule of config_file.h: its entries are set, the entries an earlier
// sync of this file wrote (mcp_sync_record.h) that the list no longer holds are removed, and every
// other entry, like every other member of the file, keeps its exact text (json_text_edit.h). A
// missing file starts as {}; a file that exists but holds no JSON object is refused, unchanged,
// with "配置文件 {path} 不是 JSON 对象，未写入 MCP 服务器". Before a sync changes a file that holds
// entries it did not write (any entry at the file's first sync, or one it now overwrites), a dated
// copy of the file goes to app_data_dir()/config-backups (write_dated_backup); a failed copy stops
// the sync. For "claude-code" the same section goes first into ~/.claude/settings.json when that
// file exists (never created); a failure there leaves ~/.claude.json untouched. Fails with "工具 {}
// 不支持 MCP 配置" for a tool without such a file. Any thread.
Result<> write_tool_mcp_config(std::string_view tool_id, std::span<const db::McpServer> servers);

}  // namespace orvane::tools
