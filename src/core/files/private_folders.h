// Folders for files that hold keys or the user's own notes: made for their owner only.
#pragma once
#include "core/result.h"
#include <filesystem>

namespace orvane {

// Makes `folder` and its missing ancestors with mode 0700 (under the umask); folders that exist
// keep their mode. Fails with the system's text for the first folder that could not be made, or
// with that of ENOTDIR when something else stands at `folder` (the folder in the detail). Any thread.
Result<> create_private_folders(const std::filesystem::path& folder);

}  // namespace orvane
