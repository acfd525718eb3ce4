// How a standard-streams MCP server row becomes a running child: the command line split into
// program and arguments, an npm package named in the arguments installed into the program's own
// npm folder when neither it nor npm's global folder holds it (once at a time per package, into a
// staging folder that is moved into place only when npm succeeded), the package's own start script
// run through node when it can be found, else npx's script through node, else the configured
// program; node, npx and npm by name are the user's own wherever its Node.js manager keeps them
// (tools::use_node_program). A package that could not be installed fails the start with npm's reason; it is not
// handed to npx, and it is tried again only after a pause that grows with its failures, unless the
// user starts the server or changes its row. Every decision goes to the startup log; the child
// leads its own process group.
#pragma once
#include "core/result.h"
#include "db/agent/mcp_servers.h"
#include <filesystem>
#include <functional>
#include <memory>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class CancelToken;
}
namespace orvane::db {
class Database;
}

namespace orvane::mcp {

class StdioTransport;

struct ProgramLine {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const ProgramLine&) const = default;
};

// Splits at white space outside quotes; either quote kind toggles one quoting flag and is dropped.
// A blank text is the program itself with no arguments.
ProgramLine split_command_line(std::string_view text);

// Replaces each "%NAME%" whose variable is set by its value (an unset USERPROFILE by HOME); anything
// else stays as written.
std::string expand_env_vars(std::string_view text);

// The list without the elements "-y" and "-Y".
std::vector<std::string> drop_yes_flags(std::vector<std::string> arguments);

// The first element (trimmed) of the form "@scope/name" or "owner/name": no "\" or ":", not a
// path, not an option.
std::optional<std::string> npm_package_from_args(const std::vector<std::string>& arguments);

// True for the runner programs npx, npm, bun, pnpm, yarn, bunx, deno (exact text).
bool is_runner_program(std::string_view program);

// npm's global package folder: the looked-up root, else /usr/local/lib/node_modules.
std::filesystem::path npm_global_folder();
// Where `package` lives in it ("@scope/name" is two folders).
std::filesystem::path npm_global_package_dir(std::string_view package);

// The program's own npm prefix, app_data_dir()/npm: servers' packages are installed there
// ({prefix}/lib/node_modules), never into npm's global folder.
std::filesystem::path mcp_npm_prefix();
// The folder of `package` in the program's own npm folder, else in npm's global folder; none when
// neither holds it whole: a folder whose package.json or entry file (the script its "bin" names as
// resolve_npm_package_bin chooses it, else its "main", else index.js) is missing is what an
// interrupted installation left, and is not installed. With `GlobalFolder::IfKnown`, npm's global
// folder is looked at only when it has been looked up already in this run (the look-up runs node),
// so the answer never waits.
enum class GlobalFolder { LookUp, IfKnown };
std::optional<std::filesystem::path> installed_package_dir(std::string_view package,
                                                           GlobalFolder global = GlobalFolder::LookUp);

// For a runner program whose arguments name an installed package with a usable "bin": node with
// the script and the arguments less "-y"/"-Y" and the package name, expanded. Else none.
std::optional<ProgramLine> resolve_npm_package_bin(std::string_view program, const std::vector<std::string>& arguments);

// The elements that are neither "-y", "-Y" nor `package`, each expanded.
std::vector<std::string> strip_npx_yes_flags(const std::vector<std::string>& arguments, std::string_view package);

// npx-cli.js beside npm's own scripts, or "未找到 npx-cli.js，请确认 Node.js 安装正确".
Result<std::filesystem::path> find_npx_cli_js();

// The strings of a JSON array text; empty for none, "" and anything else.
std::vector<std::string> parse_json_string_list(const std::optional<std::string>& text);

// The npm package a standard-streams row's arguments name, installed or not; none otherwise.
std::optional<std::string> npm_package_of(const db::McpServer& server);

// The npm package that starting the row's server installs first: a standard-streams row whose
// arguments name a package that is not installed (installed_package_dir, with `global`); none
// otherwise.
std::optional<std::string> package_to_install(const db::McpServer& server, GlobalFolder global = GlobalFolder::LookUp);
bool needs_npm_install(const db::McpServer& server, GlobalFolder global = GlobalFolder::LookUp);

// Whether an installation that failed is run again at once (the user's own start) or only once its
// pause has passed (everything else).
enum class InstallRetry { AfterPause, Now };

struct InstallOptions {
    std::optional<std::string> registry;  // passed to npm as --registry; none: npm's own configuration
    InstallRetry retry = InstallRetry::AfterPause;
};

// The detail of a launch's failure that is an installation's: its text is "安装 {package} 失败: {reason}".
inline constexpr const char* install_failed_detail = "npm install failed";
inline constexpr std::chrono::minutes npm_install_limit{10};
// How long the failure of a package's own install script is answered without running npm again.
inline constexpr std::chrono::hours install_script_failure_pause{6};

// The registry the servers' packages are installed from, as for the managed tools:
// $ORVANE_NPM_REGISTRY_URL, else the `npm_registry_url` setting, when an http(s) address; else none.
std::optional<std::string> npm_registry_for_servers(const db::Database& database);

// Installs `package` into the program's own npm folder when it is not installed: npm installs it
// into a staging folder of its own beside the packages, which is moved into place only when npm
// succeeded and the entry file is there, so an installation that is killed or fails leaves no
// half package behind. Two launches needing the same package wait for one installation. Fails with
// "安装 {package} 失败: {reason}" (npm's reason in the user's words, as for the managed tools:
// "无法连接 npm 仓库 {registry}: …" when the registry cannot be reached; "包的安装脚本出错: {the
// script's error line}…" when the package's own install script failed), detail
// install_failed_detail; a failure is remembered, and until its pause (retry_pause of its failures
// in a row; install_script_failure_pause for a failed script) has passed the same failure is
// answered at once without npm, unless `options.retry` is Now or the registry or npm folder changed. Blocks while npm runs (at most npm_install_limit),
// which ends when the program exits, or until `cancel` is raised ("连接已放弃"; the installation
// then goes on alone). Any thread.
Result<> ensure_npm_package(std::string_view package, const InstallOptions& options = {},
                            const CancelToken* cancel = nullptr);

// The failure of the last installation of `package` from `registry` into the program's npm folder,
// while no later one succeeded and it was not forgotten; none otherwise.
std::optional<std::string> npm_install_failure(std::string_view package, const std::optional<std::string>& registry);
// Forgets the failures of `package`, so the next launch installs it again at once (its row changed).
void forget_npm_install_failure(std::string_view package);

// "[a, b]" with every element double-quoted and its quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& items);

// `arguments` for the startup log: each value that a %NAME% of the `written` arguments expanded to
// is written back as %NAME%, so a key handed over through the environment stays out of the log.
std::vector<std::string> with_variables_unexpanded(std::vector<std::string> arguments,
                                                   const std::vector<std::string>& written);

// Told true when a launch begins installing its row's npm package, false once that has ended.
using InstallWatch = std::function<void(bool installing)>;

// Starts the server of a "stdio" row, piped, as its MCP transport, installing its package first as
// `install` says. Texts: "MCP server '{id}' 缺少 command", the installation's failure (see
// ensure_npm_package), "MCP 子进程创建失败: {}", and "连接已放弃" when `cancel` is raised while npm
// installs. Blocking.
Result<std::unique_ptr<StdioTransport>> build_stdio(const db::McpServer& server, const InstallOptions& install = {},
                                                    const CancelToken* cancel = nullptr, const InstallWatch& watch = {});

}  // namespace orvane::mcp
