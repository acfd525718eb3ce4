// The program's folders on Linux. Product code finds every folder through these functions, so a
// test points HOME and the XDG variables at a temporary folder and nothing else is touched.
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr const char* app_identifier = "com.orvane.app";

// $HOME when set and absolute, else the passwd entry.
std::filesystem::path home_dir();
// ${XDG_CONFIG_HOME:-~/.config}: where other tools keep their roaming application data.
std::filesystem::path config_home();
// ${XDG_DATA_HOME:-~/.local/share}: the local application data of other tools.
std::filesystem::path data_home();
// ${XDG_CACHE_HOME:-~/.cache}
std::filesystem::path cache_home();
// The program's own data folder, both the roaming and the local one: data_home()/com.orvane.app.
std::filesystem::path app_data_dir();
// app_data_dir()/logs
std::filesystem::path log_dir();
// The managed tools folder: data_home()/Orvane/tools.
std::filesystem::path managed_tools_dir();
// ~/Documents, ~/Downloads (XDG user-dirs when configured).
std::filesystem::path documents_dir();
std::filesystem::path downloads_dir();

// A folder of this user's only (mode 0700), "orvane-UID" under $XDG_RUNTIME_DIR when that is an
// existing folder, else under $TMPDIR or /tmp; created on first use. Refused ("临时目录不安全") when
// what stands there is a symlink, not a folder, has another owner or a wider mode. Stands in for
// every fixed name in the shared temporary folder; platform/private_temp.h makes files in it.
Result<std::filesystem::path> private_temp_dir();

// Every executable regular file named `name` on PATH, in PATH order (what `where` lists). Empty and
// relative PATH entries are skipped; a name holding "/" is checked as the path it is.
std::vector<std::filesystem::path> find_all_on_path(const std::string& name);
// The first of them, or "未找到程序: {name}".
Result<std::filesystem::path> find_on_path(const std::string& name);

// The running program's own path (/proc/self/exe).
Result<std::filesystem::path> current_executable();

// "linux-x86_64" and "linux (x86_64)" from uname -m.
std::string platform_id();
std::string platform_label();

}  // namespace orvane::platform
