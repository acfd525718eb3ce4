// The MCP server lists of the managed tools' own configuration files: read back as they stand, and
// brought in line with the MCP servers the user linked to the tool, in every file the tool reads
// them from, keeping every entry the program did not write.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/agent/mcp_servers.h"
#include "tools/config/config_file.h"
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::tools {

// The JSON file whose "mcpServers" read_mcp_config answers: "claude-code" claude_state_file()
// (~/.claude.json, or .claude.json in $CLAUDE_CONFIG_DIR), "codex" ~/.codex/config.json, "opencode" ~/.opencode/config.json, "openclaw" ~/.openclaw/config.json,
// "gemini-cli" ~/.gemini/settings.json. None for every other id (compared byte for byte) and when
// there is no home folder.
std::optional<std::filesystem::path> mcp_config_path(std::string_view tool_id);

// The value of "mcpServers" in the tool's file, whatever its kind; {} when the file's top level
// has no such member or is not an object. Fails with "工具 {} 不支持 MCP 配置", "读取配置失败: {}"
// (a missing file included) or "解析配置失败: {}". Comments and trailing commas are read over. For
// "claude-code" only claude_state_file() is read. Any thread.
Result<json> read_mcp_config(std::string_view tool_id);

// The "mcpServers" object built from `servers` in the form the program has always written: one
// member per server id (a later duplicate wins), by transport: "stdio" {command, args, env};
// "http" and "streamable-http" {type "streamable-http", url, headers}; "sse" {type "sse", url}; any
// other transport is left out. `args`, `env` and `headers` appear only when they hold valid JSON.
// Flags are not looked at.
json mcp_servers_section(std::span<const db::McpServer> servers);

// Brings the tool's MCP lists in line with `servers`, in each file the tool reads them from, where
// the environment puts it (tool_files.h): "claude-code" claude_settings_file() (only when it
// exists) and claude_state_file() ("mcpServers"); "codex" codex_toml_file() ([mcp_servers.{id}] tables: command, args, env, or url and
// http_headers; an "sse" server is left out, Codex has no client for it) and ~/.codex/config.json;
// "opencode" its opencode.json(c) ("mcp": {type "local", command [command, args…], environment} or
// {type "remote", url, headers}, enabled) and ~/.opencode/config.json; "openclaw"
// ~/.openclaw/config.json; "gemini-cli" ~/.gemini/settings.json ("mcpServers": {command, args, env},
// {httpUrl, headers} or, for "sse", {url, headers}). Texts that a tool takes only as strings (env,
// headers, args) carry only the scalars of the stored JSON.
// In each file, under its ConfigFileLock and the write rule of config_file.h: the servers are set,
// those an earlier sync of the file wrote (mcp_sync_record.h) that the list no longer holds are
// removed, and every other entry, like every other byte of the file, stays. A missing file is made;
// a file that exists but cannot be edited safely (no JSON object, a number out of range, too deep,
// TOML that names [mcp_servers] inline or gives a server's table twice or split) is refused,
// unchanged, with "配置文件 {path} {cause}，未写入 MCP 服务器"; every file is checked before the first is
// written. A sync that changes nothing in a
// file leaves it (and copies nothing). Before it changes a file holding entries it did not write (any
// entry at the file's first sync, or one it now overwrites) or an entry of its own the user has
// edited since, a dated copy goes to app_data_dir()/config-backups (write_dated_backup) and the
// answer says so; a failed copy stops the sync, and a read-only file is refused before any copy.
// The record names a server only after the write that made it the program's succeeded: an entry of
// the user's that already holds what the sync would write is not written and stays the user's. A
// server the tool's own file cannot hold (in Codex's, an "sse" one or an id no TOML table name
// carries) is left out, and the answer says so: "{path} 未写入 MCP 服务器「{id}」：{cause}".
// A name the user's own, different entry holds is never taken: that entry stays, the server is not
// written there, and the answer says so ("已有同名的用户自己的 MCP 服务器「{id}」…"). A server the
// program wrote over an entry of the user's, once unlinked, gives that entry back from the copy
// recorded at the take-over alone (record_takeover_copy), and the answer says so; without such a
// copy (the name was free, or an older build took it) the entry is simply removed. A record naming a server without its entry (an older build's)
// counts as the program's unedited one. For "gemini-cli" with servers, Gemini CLI's trust note
// (tool_notes.h) when no folder is trusted: it starts them only in a trusted one. Fails with
// "工具 {} 不支持 MCP 配置" for a tool without such a file. Any thread.
Result<ConfigNotes> write_tool_mcp_config(std::string_view tool_id, std::span<const db::McpServer> servers);

}  // namespace orvane::tools
