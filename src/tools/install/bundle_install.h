// Installing a managed tool from a prebuilt bundle: the manifest's ZIP for one tool version and
// this platform, downloaded (or copied from a "file://" location), its SHA-256 checked, unpacked
// with sanitised entry paths, and moved to where npm would have put the package, with the previous
// installation set aside and put back on any failure. Blocking: run it inside a task.
#pragma once
#include "core/result.h"
#include "tools/install/install_progress.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::tools {

struct BundleJob {
    std::string tool_id;
    std::string version;
    std::filesystem::path tools_folder;
    std::string npm_package;
    std::string manifest_url;  // bundle_manifest_url()
    std::string platform;      // platform::platform_id()
    Progress progress = Progress::Silent;
};

// Clears install_cancel_flag, then installs; success leaves the bundle in the package folder, its
// package.json readable where the installed-version look-up reads it, and no backup beside it. Any
// failure (among them "已取消", "SHA256 校验失败: 期望 {} 实际 {}", "预构建包结构无效，安装后读不到版本
// （{look-up's text}）" for a bundle whose package.json lies elsewhere) leaves
// the previous installation in place and no temporary folder, and sends no "error" event: the
// caller falls back to npm.
Result<> install_tool_bundle(const BundleJob& job);

// "SHA256 校验失败: 期望 {expected} 实际 {actual}" unless the file's lower-case hex digest is
// byte for byte `expected`. Also used for the Grok Build download.
Result<> verify_file_sha256(const std::filesystem::path& file, std::string_view expected);

// The entry name as a relative path of ordinary components: cut at a NUL, "\" read as "/", root,
// drive, "." and ".." dropped. Empty when nothing is left.
std::filesystem::path sanitized_entry_path(std::string_view stored_name);

}  // namespace orvane::tools
