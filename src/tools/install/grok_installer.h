// Installing Grok Build, the managed tool that ships as one executable in its vendor's artifact
// store: a built-in /bin/sh script finds the newest published version and downloads it, printing
// marker lines that become progress events; the program then installs the download into
// ~/.grok/bin only when its SHA-256 matches the digest the store publishes beside it. Blocking:
// run it inside a task.
#pragma once
#include "core/result.h"
#include "tools/install/install_progress.h"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

inline constexpr const char* grok_store_setting = "grok_build_store_url";
inline constexpr const char* grok_store_variable = "ORVANE_GROK_STORE_URL";
inline constexpr const char* default_grok_store = "https://artifacts.grok-build.x.ai/cli";

// $ORVANE_GROK_STORE_URL, else the stored setting, else the built-in address; only http(s).
std::string grok_store_url(const std::optional<std::string>& stored);

// ~/.grok/bin/grok under `home`.
std::filesystem::path grok_exe_path(const std::filesystem::path& home);

// What one marker line of the script asks for; `version` is the run's version so far.
struct GrokMarker {
    std::optional<std::string> step;     // the progress event to send, with `message`
    std::string message;
    std::optional<std::string> version;  // a VERSION: line's value
    std::optional<std::string> sha256;   // a SHA256: line's value
};
// Trims the line, drops terminal colour sequences (ESC up to "m"; without an "m" the rest), and
// reads PROGRESS:, VERSION:, SHA256:, DOWNLOAD_START, INSTALL_START, DONE: and ERR: (whose
// NO_VERSION, DOWNLOAD and UNSUPPORTED_ARCH reasons read in Chinese); anything else gives an empty
// marker.
GrokMarker parse_grok_marker(std::string_view line);

// Runs the installation for `tool_id` (only the events carry it). "Grok Build v{} 安装完成", or
// "启动安装进程失败: {}", "Grok Build 安装失败: {}" with the script's reason in the user's words
// ("Grok Build 安装失败" when it gave none), "未获取到 Grok Build 版本号",
// "Grok Build 安装失败: SHA256 校验失败: 期望 {} 实际 {}", "安装验证失败: {} 不存在".
Result<std::string> install_grok_build(std::string_view tool_id, const std::string& store_url, Progress progress);

}  // namespace orvane::tools
