// Which MCP servers the list sync wrote into each tool file, and what it wrote, so that a later
// sync removes only those, never an entry the user or the tool itself put there, and sees when the
// user changed one of them by hand. A file of the program's own: app_data_dir()/mcp_synced_servers.json,
// {"files": {"<file path>": ["<server id>", …]}, "entries": {"<file path>": {"<server id>": <entry>}},
//  "edit_copies": {"<file path>": {"<copy path>": ["<server id>", …]}},
//  "takeover_copies": {"<file path>": {"<server id>": "<copy path>"}}}.
// Includes the full JSON header: for the sync's .cpp files only.
#pragma once
#include "core/json.h"
#include "core/result.h"
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvane::tools {

// The servers of one file: each id with the entry as the sync wrote it (a JSON file's entry value,
// or a TOML file's table as text), null when a record made before entries were kept names it alone.
using SyncedEntries = std::map<std::string, json>;

// What the last sync of `file` wrote; none when it was never synced, or when the record cannot be
// read (then nothing counts as the program's, which keeps every entry). Any thread.
std::optional<SyncedEntries> synced_entries(const std::filesystem::path& file);

// Records `entries` as what was written into `file`, keeping the other files' records. Called
// only after the write that made them the program's succeeded. Fails with "记录已同步的 MCP 服务器失败:
// {reason}". Any thread; calls are serialised.
Result<> record_synced_entries(const std::filesystem::path& file, const SyncedEntries& entries);

// Notes that `copy` of `file` was kept before a sync overwrote or removed the program's own entries
// `ids` as the user had edited them, so that those entries of the copy are never taken for the
// user's own. Logged on failure. Any thread; calls are serialised.
void record_edit_copy(const std::filesystem::path& file, const std::filesystem::path& copy,
                      const std::set<std::string>& ids);

// Notes that `copy` of `file` was kept as the sync wrote the program's servers `ids` over entries of
// those names the file already had: only that copy gives the user's entry back once they go.
// Logged on failure. Any thread; calls are serialised.
void record_takeover_copy(const std::filesystem::path& file, const std::filesystem::path& copy,
                          const std::set<std::string>& ids);

// The copy record_takeover_copy named for `id` of `file`, while the record holds `id`; none when
// the name was free as the program took it (or an older build took it without saying).
std::optional<std::filesystem::path> takeover_copy(const std::filesystem::path& file, const std::string& id);

// Whether record_edit_copy named `id` for `copy`.
bool is_edit_copy(const std::filesystem::path& file, const std::filesystem::path& copy, const std::string& id);

}  // namespace orvane::tools
