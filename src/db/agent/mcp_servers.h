// The configured MCP servers (`mcp_servers`), their links to managed tools (`mcp_server_tools`) and
// the overview of both. `args`, `env` and `headers` are handed out exactly as given: only their
// readers parse them. `env` and `headers` hold the servers' tokens and are stored sealed as provider
// keys are (db/tools/api_key_scramble.h); a value that does not open here (another install's, a lost
// secret) reads as absent with a note saying so, as a key does, and stays stored until the user
// gives a new one.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

// One row of `mcp_servers`; the fields in the order of the record's JSON members.
struct McpServer {
    std::string id;
    std::string name;
    std::string transport;  // "stdio", "sse", "http" or "streamable-http"; any text is stored
    std::optional<std::string> command;
    std::optional<std::string> args;     // text of a JSON array of strings
    std::optional<std::string> url;
    std::optional<std::string> env;      // text of a JSON object
    std::optional<std::string> headers;  // text of a JSON object
    bool enabled = true;                 // any non-zero value
    std::optional<std::uint32_t> pid;    // recorded by a start command
    bool running = false;
    std::string created_at;
    std::string updated_at;
    // Null, or what the page shows when a stored env or headers does not open here; such a value
    // reads as absent.
    std::optional<std::string> sealed_note;
};

// The note of a server whose env or headers (`what`) does not open here.
std::string sealed_server_note(std::string_view what);

// One row of `mcp_server_tools`.
struct McpServerToolLink {
    std::string mcp_server_id;
    std::string tool_id;
    bool enabled = true;
};

// The records as JSON, members in field order; absent values are null and `args`, `env` and
// `headers` stay strings.
void to_json(ordered_json& out, const McpServer& server);
void to_json(ordered_json& out, const McpServerToolLink& link);

// Whether an env or headers value may hold a secret: anything but the empty text and an object
// whose every value is the empty text ({} or a preset's {"BRAVE_API_KEY": ""}).
bool server_value_holds_secret(std::string_view plain);

// The stored form of an env or headers value: sealed as keys are (seal_for_storing, whose refusal it
// answers) when it may hold a secret, else as it is, also where the install has no secret. For
// operations that hold the lock.
Result<std::optional<std::string>> sealed_server_value(Connection& connection, const std::optional<std::string>& plain);

// What the user edits of a server: everything but its id, flags, process and times.
struct McpServerSettings {
    std::string name;
    std::string transport;
    std::optional<std::string> command = {};
    std::optional<std::string> args = {};
    std::optional<std::string> url = {};
    std::optional<std::string> env = {};
    std::optional<std::string> headers = {};
};

// Stores a new enabled server with no process. An id already stored fails, unchanged, with
// "添加 MCP 服务器失败: 已有同一 ID（{id}）的服务器「{name}」"; an env or headers with content where the
// install has no secret fails with "添加 MCP 服务器失败: 无法保存密钥：…"; other failures give SQLite's text.
Result<> insert_mcp_server(const Database& database, std::string_view id, const McpServerSettings& settings);

// Rewrites every edited column (an absent value clears it, but an env or headers that does not open
// here stays stored, as the edit never had it), `enabled` and updated_at; the id,
// created_at and the process fields stay. An unknown id changes nothing. Fails with
// "更新 MCP 服务器失败: {}".
enum class Enabled { No, Yes };
Result<> modify_mcp_server(const Database& database, std::string_view id, const McpServerSettings& settings,
                           Enabled enabled);

// Deletes the server's links and then the server in one transaction, so a failure leaves both. A
// failure of the links' delete gives SQLite's text, of the server's "删除 MCP 服务器失败: {}". An
// unknown id succeeds.
Result<> remove_mcp_server(const Database& database, std::string_view id);

// The server with `id`, none when no row has it. A row that cannot be read fails the read.
Result<std::optional<McpServer>> load_mcp_server(const Database& database, std::string_view id);

// Every server, disabled ones included, oldest created_at first; fails as a whole on the first row
// that cannot be read.
Result<std::vector<McpServer>> list_mcp_servers(const Database& database);

// Records the process of a started server (pid 0 with running false after a stop) and sets
// updated_at; clear_mcp_server_process sets pid NULL and running 0. Unknown ids change nothing.
enum class Running { No, Yes };
Result<> set_mcp_server_process(const Database& database, std::string_view id, std::int64_t pid, Running running);
Result<> clear_mcp_server_process(const Database& database, std::string_view id);
// The same, only while the row still records process `pid` (a later start's record stays).
Result<> clear_mcp_server_process(const Database& database, std::string_view id, std::int64_t pid);

// Every link of the server, enabled or not, in the database's order.
Result<std::vector<McpServerToolLink>> list_mcp_server_tool_links(const Database& database,
                                                                  std::string_view mcp_server_id);

// The servers a tool may use: enabled, and linked to `tool_id` by an enabled link.
Result<std::vector<McpServer>> list_tool_mcp_servers(const Database& database, std::string_view tool_id);

// Creates the link of the pair or sets its flag. A server or tool that is not stored fails on the
// foreign key, with "设置 MCP 服务器关联失败: {}".
Result<> upsert_mcp_server_tool_link(const Database& database, std::string_view mcp_server_id,
                                     std::string_view tool_id, Enabled enabled);

// {"connections": [[server, tool]…], "servers": […], "tools": […]}, every object with its keys in
// alphabetical order. Reads servers, managed tools and links under three separate holds of the
// lock; a link row that cannot be read is left out.
Result<json> build_mcp_topology(const Database& database);

}  // namespace orvane::db
