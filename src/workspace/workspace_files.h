// The workspace folder of the code editor and the git panel, and the plain file commands around
// it: the default folder (~/Orvane/workspace), the folder the user chose (setting `workspace_dir`),
// saving an editor buffer into the default folder, listing one folder, reading and writing one
// text file. Blocking: any thread but the UI's.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"

#include <cstddef>
#include <string>

namespace orvane::workspace {

// Files the editor opens are read whole; larger ones are refused.
inline constexpr std::size_t max_editor_file_bytes = 64u << 20;

// Creates the default folder (and its parents) when missing and answers its path.
Result<std::string> default_workspace_dir();
// The stored choice unchanged (also empty), else the default folder.
Result<std::string> configured_workspace_dir(const db::Database& database);
Result<> store_workspace_dir(const db::Database& database, const std::string& dir);

// Writes `content` as `name` inside the default folder and answers the file's path. `name` is a
// relative path that must stay inside that folder; missing subfolders are not created.
Result<std::string> save_editor_file(const std::string& name, const std::string& content);

// The folder's entries, folders first, each group by lower-cased name: [{"name", "is_dir",
// "is_file"}]. Links are neither folders nor files, nor are pipes, sockets and devices. Names beginning with "." are left out, except
// ".git", which the git panel looks for.
Result<ordered_json> read_dir_entries(const std::string& dir);

Result<std::string> read_file_content(const std::string& path);
Result<> write_file_content(const std::string& path, const std::string& content);

}  // namespace orvane::workspace
