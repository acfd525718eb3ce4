// Files and folders inside the user's private temporary folder (platform::private_temp_dir), in
// place of fixed names in the shared temporary folder: unique names, owner-only modes, and no
// symlink followed at the last step.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string_view>

namespace orvane::platform {

// Creates a new empty file named `prefix` + six random characters + `suffix`, mode 0600, and
// returns its path. The caller removes it.
Result<std::filesystem::path> create_private_temp_file(std::string_view prefix, std::string_view suffix = {});

// Creates a new folder named `prefix` + six random characters, mode 0700. The caller removes it.
Result<std::filesystem::path> create_private_temp_folder(std::string_view prefix);

// Opens the file `name` (a plain name, no slash) inside the private folder with `flags` (O_RDONLY,
// O_WRONLY | O_APPEND | O_CREAT, …) plus O_NOFOLLOW and O_CLOEXEC; a created file gets mode 0600.
// Returns the descriptor, which the caller closes. Fails for a symlink at that name.
Result<int> open_private_temp_file(std::string_view name, int flags);

}  // namespace orvane::platform
