// The install's own secret, which stored keys are scrambled with besides the computer and user
// names: 32 random bytes in the file "install_secret" (mode 0600) of the program's data folder,
// made at first start. It is never in the database, so a copy of the database alone does not give
// the stored keys back.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace orvane::db {

inline constexpr const char* install_secret_file_name = "install_secret";

using InstallSecret = std::array<std::uint8_t, 32>;

// The secret of the data folder (platform::app_data_dir()), made there when no file exists yet:
// put in place by a hard link, else a rename that replaces nothing, else written at its name with
// O_EXCL where the file system has neither (vfat, exFAT, many network and FUSE mounts). None when
// it can be neither read nor made (a file of another form is left as it is, with a warning): no key
// is then stored, since the computer and user names alone are a key anyone can derive. Read once
// per data folder and process. Any thread.
std::optional<InstallSecret> install_secret();

}  // namespace orvane::db
