// The configuration backup: providers (keys in plain), tool-provider configurations, active
// providers, MCP servers and their tool links as one JSON document, and the import that writes such
// a document back, merging or replacing, as one transaction.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <string>

namespace orvane::db {

// The document: "app", "exported_at", "mcp_server_tools", "mcp_servers", "providers",
// "tool_active_providers", "tool_provider_configs", "version", keys sorted at every level. Providers
// carry their prices and creation time and servers their creation time, so that an import gives
// back the list order and the prices as they were. Changes
// nothing; fails with the first SQLite error. One hold of the lock. Any thread.
Result<json> export_config_backup(const Database& database);

// The document rendered with two-space indentation. It holds provider keys in plain text: whoever
// writes it to a file creates that file for the owner only.
Result<std::string> export_all_configs_json(const Database& database);

// Replace first deletes the MCP links and servers, the tool-provider configurations, every active
// provider and the providers outside the kept list; Merge deletes nothing.
enum class ImportMode { Merge, Replace };

// Writes the document's sections (an array is read as the older `tool_configs` list; members of the
// wrong kind take their defaults) with foreign keys off, in one transaction: on any failure nothing
// is changed, and foreign keys are on again at every exit. A row that exists keeps the columns
// whose members the document does not carry. A document that is not an object, or holds none of
// the sections as an array, is refused before anything changes ("导入失败: 不是有效的配置备份…"). An
// element of mcp_servers without a text id (or with an empty one) is left out and counted in
// "skipped"; the message then names its position ("；已跳过 {} 个缺少 id 的 MCP 服务器（mcp_servers 第
// {} 项）", positions from 1). Answers the summary object {ok, providers, configs, active_mappings,
// mcp_servers, mcp_tools, skipped, message}, keys sorted. An unexpected fault inside comes back as
// "导入时panic: {}" and rolls back as well.
Result<json> import_config_backup(const Database& database, const json& data, ImportMode mode);

// The body of import_all_configs: import_config_backup with the flag of the page.
Result<json> import_all_configs_json(const Database& database, const json& data, bool merge);

}  // namespace orvane::db
