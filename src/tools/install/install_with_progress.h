// The installation and upgrade of a managed tool with progress events, as the page starts them:
// the prebuilt bundle first for the one tool that has bundles, npm otherwise and after any bundle
// failure. One run per tool at a time. Blocking: run it inside a task.
#pragma once
#include "core/result.h"
#include "tools/npm/npm_registry.h"
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// What a run needs from the settings and the machine.
struct InstallRoute {
    std::filesystem::path tools_folder;
    std::optional<std::string> npm_registry;  // npm install's --registry; none: npm's own
    NpmRegistries version_registries;         // where the newest version is looked up
    std::string manifest_url;
    std::string platform;
    std::chrono::milliseconds fallback_pause{5000};  // after a "fallback" event, before npm
};

// The tool that has prebuilt bundles.
inline constexpr std::string_view bundled_tool = "rederi-agent";

// The newest version to install: the bundle manifest's entry for the tool on this platform, else
// the npm registries' latest; none when neither answers. Blocking.
std::optional<std::string> latest_version_for_install(std::string_view tool_id, const InstallRoute& route);

// Clears the cancel flag, refuses what npm cannot install, takes the tool's lock, then the bundle
// route ("已安装 {package} {version}") or npm's answer (run_npm_install).
Result<std::string> install_tool_with_progress(std::string_view tool_id, std::string_view npm_package,
                                               const InstallRoute& route);
// The same for an upgrade: "unknown tool" without an npm package; "已升级到 {version}" or
// run_npm_upgrade's answer.
Result<std::string> upgrade_tool_with_progress(std::string_view tool_id, const InstallRoute& route);

}  // namespace orvane::tools
