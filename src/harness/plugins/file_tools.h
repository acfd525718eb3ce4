// The file tools of the agent ("core_fs"): read_file, list_dir, grep_files and find_files read,
// write_file and edit_file change files after a backup and the user's approval. Every path passes
// the working-folder sandbox first; every answer is a text for the model.
#pragma once
#include "harness/tool_plugin.h"
#include <memory>

namespace orvane::harness {

std::unique_ptr<ToolPlugin> make_core_fs_plugin();

}  // namespace orvane::harness
