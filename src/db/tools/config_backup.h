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
// back the list order and the prices as they were. Keys, env and headers travel in plain; one that
// does not read back here (another install's, a lost secret) is left out, never written in its
// sealed form, and "warnings" names them ["N 个密钥无法读取，未导出（供应商 a、MCP 服务器 b 的 env）"].
// Changes nothing; fails with the first SQLite error. One hold of the lock. Any thread.
Result<json> export_config_backup(const Database& database);

// The document rendered with two-space indentation. It holds provider keys in plain text: whoever
// writes it to a file creates that file for the owner only.
Result<std::string> export_all_configs_json(const Database& database);

// Replace first deletes the MCP links and servers, the tool-provider configurations, every active
// provider and the providers outside the kept list; Merge deletes nothing.
enum class ImportMode { Merge, Replace };

// Writes the document's sections (an array is read as the older `tool_configs` list) with foreign
// keys off, in one transaction: on any failure nothing is changed, and foreign keys are on again at
// every exit. A row that exists keeps the columns whose members the document does not carry; in a
// merge a null carries nothing (it is the absence of a value, never an order to clear one). What
// cannot be imported as it stands is left out and named in the answer's "notes", in document
// order: elements without the ids they are found by (by position, "；已跳过 {} 个缺少 id 的 MCP 服务器
// （mcp_servers 第 {} 项）"), elements naming a tool, provider or server that is not there, the earlier
// of two elements with one key (the later wins whole), members of the wrong kind and sealed values
// that do not open here (a new row takes the member's default). A merged provider the document
// moves to another address without forms of its own keeps only the forms of that address
// (forms_after_move), and a note names it. Keys, env and headers are stored
// sealed; where the install has no secret, a document holding one fails whole. Before the commit no
// row may name a row that is not there, beyond those that did before ("导入失败: 导入后有 {} 行引用
// 了不存在的记录…"). A document that is not an object, or holds none of the sections as an array, is
// refused before anything changes ("导入失败: 不是有效的配置备份…"). Answers the summary object {ok,
// providers, configs, active_mappings, mcp_servers, mcp_tools, skipped, notes, message}, keys sorted;
// the message holds the first 20 notes. An unexpected fault inside comes back as "导入时panic: {}"
// and rolls back as well. Once committed, the import is announced as a change of any provider
// (provider_changes.h), and what the followers said follows the message after "；".
Result<json> import_config_backup(const Database& database, const json& data, ImportMode mode);

// The body of import_all_configs: import_config_backup with the flag of the page.
Result<json> import_all_configs_json(const Database& database, const json& data, bool merge);

}  // namespace orvane::db
