// Installing and upgrading the npm-based managed tools into the tools folder: `npm install -g
// --prefix {tools folder}` run from an argument vector (never a shell), with one readable progress
// line per step of npm's (its raw output goes to the log), a heartbeat, the old package folder set
// aside and put back on failure, one retry after clearing processes that hold the files, an early
// end when the registry cannot be reached, and npm's failure explained in one line.
#pragma once
#include "core/result.h"
#include "tools/install/install_progress.h"
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}

namespace orvane::tools {

inline constexpr std::chrono::seconds npm_install_timeout{1800};

// One npm run's target. `package` is a registry name, optionally with "@version"; callers check
// it with parse_npm_package_spec first.
struct NpmJob {
    std::string tool_id;
    std::string package;
    std::filesystem::path tools_folder;
    std::optional<std::string> registry;  // passed as --registry; none: npm's own configuration
    Progress progress = Progress::Silent;
    bool cancellable = false;             // watches install_cancel_flag (the runs with progress)
    std::chrono::seconds timeout = npm_install_timeout;
    const CancelToken* cancel = nullptr;  // raised: npm is ended as by a cancel; none: not watched
    // False: into npm's own global folder (its configured prefix), as `npm install -g` alone does;
    // `tools_folder` then only says whose Node.js runs npm.
    bool into_tools_folder = true;
};

// The refusal of tools that npm cannot install: "claude-desktop", "deepseek-cli", "grok-build",
// then any tool with an empty package; then a package that is not a registry name. Success: the
// tool may be installed.
Result<> check_npm_install_allowed(std::string_view tool_id, std::string_view npm_package);

// The install worker. A package text without a version installs "{name}@latest". npm's success
// counts only when the package's version is the one asked for (the version named, else the one
// npm reports) and the package declares one of the tool's commands and npm linked it. Answers
// "安装完成 ({package})" or "安装完成 (重试, {package})", followed by a note in full-width brackets
// for each of npm's warning that the release wants another Node.js and a copy of the user's own
// left in place; or the error texts "安装失败: {reason}" (an install script's own first line, or
// what the check found), "安装失败 (重试): {reason}", "无法执行 npm install: {}", the time-out text,
// "安装已取消", or "无法连接 npm 仓库 {registry}: {reason}" as soon as npm finds the registry
// refusing, unknown or untrusted, or has had no answer from it for 10 s. The previous installation
// is back in place after any failure. Blocks until npm has ended; the caller holds the tool's
// ToolLock.
Result<std::string> run_npm_install(const NpmJob& job);

// The upgrade worker: npm install of "{package}@latest" with the same safety and checks. Answers
// "升级完成" with the same notes, or "升级失败: {reason}" (and the texts above). `job.package` is
// the tool's package name.
Result<std::string> run_npm_upgrade(const NpmJob& job);

// `npm install -g` of a package that is no managed tool (a helper such as yarn), into npm's own
// global folder (`job.into_tools_folder` is not read), watched as the installs above are: the
// registry that cannot be reached ends it at once with "无法连接 npm 仓库 {registry}: {reason}",
// install_cancel_flag with "安装已取消" when `job.cancellable`, the time-out with its text; npm's
// failure is "安装失败: {npm's line}". Answers "{package} 安装成功". Blocks until npm has ended.
Result<std::string> run_npm_global_install(NpmJob job);

// The registry npm installs from: $ORVANE_NPM_REGISTRY_URL, else the stored `npm_registry_url`
// setting (`stored`), when it is an http(s) address; else none.
std::optional<std::string> npm_install_registry(const std::optional<std::string>& stored);

// The line of npm's standard error that says what went wrong ("404 Not Found - GET … - no such
// package available"), without npm's "npm error" prefix: for a failed install script the first line
// it printed, for a refused `engines` what the package asks for and what there is; the whole text,
// trimmed, when no line qualifies.
std::string npm_failure_line(std::string_view npm_stderr);
// The reason shown to the user: npm_failure_line of npm's output cut at 240 bytes (on a character
// boundary, then "..."), with a hint when a download from GitHub failed or the package is unknown.
std::string explain_npm_failure(std::string_view failure);
// `line` whole up to `keep` bytes, else its first `keep - 3` bytes (on a character boundary) and "...".
std::string shorten_text(std::string_view line, std::size_t keep);

}  // namespace orvane::tools
