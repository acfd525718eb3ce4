#include "mcp/launch.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/task_runtime.h"
#include "db/store/settings.h"
#include "mcp/registry.h"
#include "mcp/startup_log.h"
#include "mcp/stdio_transport.h"
#include "mcp/transport.h"
#include "platform/paths.h"
#include "tools/detection/tool_programs.h"
#include "tools/install/npm_install.h"
#include "tools/npm/npm_location.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/npm_registry.h"
#include "tools/npm/tools_folder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fs = std::filesystem;

namespace orvane::mcp {

namespace {

std::string trim_ascii(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string_view> split_slash(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('/', start)) != std::string_view::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

bool path_exists(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

}  // namespace

ProgramLine split_command_line(std::string_view text)
{
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < size;) {
        const int32_t start = index;
        UChar32 c;
        U8_NEXT(text.data(), index, size, c);
        if (c == '"' || c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c >= 0 && u_isUWhiteSpace(c)) {
            if (!current.empty())
                tokens.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    if (tokens.empty())
        return {std::string(text), {}};
    ProgramLine line{std::move(tokens.front()), {}};
    line.arguments.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
    return line;
}

std::string expand_env_vars(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find('%', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string name(text.substr(open + 1, close - open - 1));
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        // The seeded filesystem server names the user's profile folder the Windows way; here that is HOME.
        if (!value && name == "USERPROFILE")
            value = std::getenv("HOME");
        if (value)
            out.append(value);
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    return out;
}

std::vector<std::string> drop_yes_flags(std::vector<std::string> arguments)
{
    std::erase_if(arguments, [](const std::string& argument) { return argument == "-y" || argument == "-Y"; });
    return arguments;
}

std::optional<std::string> npm_package_from_args(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments) {
        const std::string text = trim_ascii(argument);
        if (text.empty() || text.find('\\') != std::string::npos || text.find(':') != std::string::npos)
            continue;
        // An option is never a package: npm would read it as one of its own.
        if (text.starts_with("./") || text.starts_with("../") || text.starts_with("/") || text.starts_with("-"))
            continue;
        const auto parts = split_slash(text);
        if (parts.size() != 2)
            continue;
        if (text.starts_with("@") && parts[1].empty())
            continue;
        return text;
    }
    return std::nullopt;
}

bool is_runner_program(std::string_view program)
{
    for (std::string_view runner : {"npx", "npm", "bun", "pnpm", "yarn", "bunx", "deno"})
        if (program == runner)
            return true;
    return false;
}

namespace {

// Set once npm's global folder has been looked up in this run: it is then read without waiting.
std::atomic<bool> global_folder_known = false;

}  // namespace

fs::path npm_global_folder()
{
    auto root = tools::find_npm_global_root();
    global_folder_known = true;
    if (root)
        return *root;
    return tools::npm_modules_dir("/usr/local");
}

fs::path npm_global_package_dir(std::string_view package)
{
    fs::path folder = npm_global_folder();
    for (auto part : split_slash(package))
        folder /= std::string(part);
    return folder;
}

fs::path mcp_npm_prefix()
{
    return platform::app_data_dir() / "npm";
}

namespace {

// The script a package's "bin" names, as the start chooses it: a string, else the member named
// like the package's last segment, else the first member (in ascending name order) whose name
// holds it, else the first member. None without package.json or a usable "bin".
std::optional<fs::path> package_bin_script(const fs::path& folder, std::string_view package, json* manifest_out = nullptr)
{
    // A package's manifest is a few kilobytes; a pipe or device in its place is refused unopened.
    constexpr std::uintmax_t max_package_manifest_bytes = 4u << 20;
    const auto text = read_regular_file(folder / "package.json", max_package_manifest_bytes);
    if (!text)
        return std::nullopt;
    auto manifest = parse_json(*text);
    if (!manifest || !manifest->is_object())
        return std::nullopt;
    if (manifest_out)
        *manifest_out = *manifest;

    std::optional<std::string> script;
    const auto bin = manifest->find("bin");
    if (bin != manifest->end() && bin->is_string()) {
        script = bin->get<std::string>();
    } else if (bin != manifest->end() && bin->is_object() && !bin->empty()) {
        const std::string last = std::string(split_slash(package).back());
        // json keeps its members in ascending name order, the order the choice below walks.
        auto exact = bin->find(last);
        if (exact != bin->end() && exact->is_string()) {
            script = exact->get<std::string>();
        } else {
            const json* containing = nullptr;
            for (const auto& [name, value] : bin->items())
                if (name.find(last) != std::string::npos) {
                    containing = &value;
                    break;
                }
            if (containing && containing->is_string())
                script = containing->get<std::string>();
            else if (bin->begin()->is_string())
                script = bin->begin()->get<std::string>();
        }
    }
    if (!script)
        return std::nullopt;
    return folder / *script;
}

// Whether the package in `folder` is whole: its package.json reads and the file it starts from
// (its bin script, else its "main", else index.js) is there.
bool package_is_whole(const fs::path& folder, std::string_view package)
{
    json manifest;
    if (auto script = package_bin_script(folder, package, &manifest))
        return path_exists(*script);
    if (!manifest.is_object())
        return false;
    if (manifest.contains("bin"))
        return false;  // a "bin" of no use: nothing the start could run
    const auto main = manifest.find("main");
    if (main != manifest.end() && main->is_string()) {
        const fs::path entry = folder / main->get<std::string>();
        return path_exists(entry) || path_exists(fs::path(entry.string() + ".js")) || path_exists(entry / "index.js");
    }
    return path_exists(folder / "index.js");
}

}  // namespace

std::optional<fs::path> installed_package_dir(std::string_view package, GlobalFolder global)
{
    if (auto own = tools::npm_package_dir(mcp_npm_prefix(), package); package_is_whole(own, package))
        return own;
    if (global == GlobalFolder::IfKnown && !global_folder_known)
        return std::nullopt;
    if (auto shared = npm_global_package_dir(package); package_is_whole(shared, package))
        return shared;
    return std::nullopt;
}

std::optional<ProgramLine> resolve_npm_package_bin(std::string_view program, const std::vector<std::string>& arguments)
{
    if (!is_runner_program(program))
        return std::nullopt;
    auto package = npm_package_from_args(arguments);
    if (!package)
        return std::nullopt;
    const auto installed = installed_package_dir(*package);
    if (!installed)
        return std::nullopt;
    const auto script_path = package_bin_script(*installed, *package);
    if (!script_path || !path_exists(*script_path))
        return std::nullopt;
    ProgramLine line{"node", {script_path->string()}};
    for (auto& argument : strip_npx_yes_flags(arguments, *package))
        line.arguments.push_back(std::move(argument));
    return line;
}

std::vector<std::string> strip_npx_yes_flags(const std::vector<std::string>& arguments, std::string_view package)
{
    std::vector<std::string> kept;
    for (const auto& argument : arguments)
        if (argument != "-y" && argument != "-Y" && argument != package)
            kept.push_back(expand_env_vars(argument));
    return kept;
}

Result<fs::path> find_npx_cli_js()
{
    std::vector<fs::path> folders;
    if (auto bin = tools::find_npm_bin_dir())
        folders.push_back(*bin);
    for (auto& folder : tools::standard_npm_bin_dirs())
        folders.push_back(std::move(folder));
    for (const auto& folder : folders)
        if (path_exists(folder / "npx-cli.js"))
            return folder / "npx-cli.js";
    return fail("未找到 npx-cli.js，请确认 Node.js 安装正确");
}

std::vector<std::string> parse_json_string_list(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return {};
    auto value = parse_json(*text);
    if (!value || !value->is_array())
        return {};
    std::vector<std::string> list;
    for (const auto& item : *value) {
        if (!item.is_string())
            return {};
        list.push_back(item.get<std::string>());
    }
    return list;
}

namespace {

// A standard-streams row as a start reads it: the command field split into its program and
// arguments, then the listed arguments with their variables expanded, and npx's yes flags dropped;
// `written` holds the same arguments as listed, before expansion, for the log.
struct RowLine {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> written;
};

RowLine row_line(std::string_view command, const std::optional<std::string>& listed)
{
    auto [program, arguments] = split_command_line(command);
    auto written = arguments;
    for (const auto& extra : parse_json_string_list(listed)) {
        written.push_back(extra);
        arguments.push_back(expand_env_vars(extra));
    }
    return {std::move(program), drop_yes_flags(std::move(arguments)), std::move(written)};
}

}  // namespace

std::optional<std::string> npm_package_of(const db::McpServer& server)
{
    if (server.transport != "stdio" || !server.command)
        return std::nullopt;
    return npm_package_from_args(row_line(*server.command, server.args).arguments);
}

std::optional<std::string> package_to_install(const db::McpServer& server, GlobalFolder global)
{
    auto package = npm_package_of(server);
    if (!package || installed_package_dir(*package, global))
        return std::nullopt;
    return package;
}

bool needs_npm_install(const db::McpServer& server, GlobalFolder global)
{
    return package_to_install(server, global).has_value();
}

std::optional<std::string> npm_registry_for_servers(const db::Database& database)
{
    auto stored = db::read_setting(database, tools::npm_registry_setting);
    return tools::npm_install_registry(stored ? *stored : std::nullopt);
}

namespace {

// What an installation of a package last came to, for the pause before it is run again.
struct InstallFailure {
    std::string place;  // the npm folder and registry it was installed into and from
    std::string text;
    int failures = 0;
    std::chrono::steady_clock::time_point retry_at;
};

// The installation under way of each package, and the failures of those that did not succeed.
// Leaked on purpose: an installation's task may still end while the process exits.
struct Installs {
    std::mutex mutex;
    std::map<std::string, std::shared_future<Result<>>, std::less<>> running;  // guarded by mutex
    std::map<std::string, InstallFailure, std::less<>> failed;                // guarded by mutex
};

Installs& installs()
{
    static auto* const state = new Installs;
    return *state;
}

std::string install_place(const std::optional<std::string>& registry)
{
    return mcp_npm_prefix().string() + "\n" + registry.value_or("");
}

// "@scope/name" as one folder name.
std::string staging_name(std::string_view package)
{
    std::string name(package);
    std::ranges::replace(name, '/', '+');
    return name;
}

std::string install_failure_text(std::string_view package, std::string_view reason)
{
    return fmt::format("安装 {} 失败: {}", package, reason);
}

// npm's reason, as the managed tools' installation words it, without that installation's own
// lead-in.
std::string npm_reason(const Error& error)
{
    for (std::string_view lead : {"安装失败 (重试): ", "安装失败: "})
        if (error.text.starts_with(lead)) {
            const std::string reason = error.text.substr(lead.size());
            return reason.empty() ? "npm 未完成安装" : reason;
        }
    if (error.text.starts_with("npm 操作超时"))
        return fmt::format("npm 在 {} 分钟内未完成安装", npm_install_limit.count());
    if (error.text.empty())
        return "npm 未完成安装";
    return error.text;
}

// For npm's output of an installation whose package's own install script failed ("command
// failed", or ELIFECYCLE for an older npm): the first line the script printed that tells of an
// error, else its last one; none for any other failure.
std::optional<std::string> install_script_error(std::string_view npm_output)
{
    bool script_failed = false;
    bool in_script = false;
    std::vector<std::string> printed;
    for (std::string_view rest = npm_output; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        bool npm_line = false;
        for (std::string_view lead : {"npm error ", "npm ERR! "})
            if (line.starts_with(lead)) {
                line.remove_prefix(lead.size());
                npm_line = true;
            }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (!npm_line)
            continue;
        if (line == "command failed" || line.starts_with("code ELIFECYCLE") || line.starts_with("Failed at the ")) {
            script_failed = true;
            continue;
        }
        if (script_failed && !in_script && line.starts_with("command ")) {
            in_script = true;  // "command sh -c node install.js": what follows is the script's
            continue;
        }
        if (line.starts_with("A complete log of this run") || line.starts_with("Log files were not written"))
            break;
        if (in_script && line.find_first_not_of(' ') != std::string_view::npos)
            printed.emplace_back(line.substr(line.find_first_not_of(' ')));
    }
    if (!script_failed)
        return std::nullopt;
    if (printed.empty())
        return "安装脚本以非零状态退出";
    for (const auto& line : printed) {
        std::string lower = line;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("error") != std::string::npos || lower.find("failed") != std::string::npos)
            return line;
    }
    return printed.back();
}

// The reason of a failed install script, in the user's words: what the script said, and that the
// failure stays until the user acts.
std::string install_script_reason(std::string_view script_error)
{
    return fmt::format("包的安装脚本出错: {}（常见于安装时需下载的组件无法访问；点击「启动」或修改该服务器后会重新安装）",
                       tools::shorten_text(script_error, 240));
}

// Moves the entries of `from` into `to`, replacing those of the same name.
void move_entries(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    if (!fs::exists(from, error))
        return;
    fs::create_directories(to, error);
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path target = to / it->path().filename();
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::rename(it->path(), target, ignored);
    }
}

// npm into the package's own staging folder, then the finished package (and its command links,
// relative, so they point into it where it lands) moved into the program's npm folder. On a
// runtime task; `stop` is the task's token, raised as the program exits.
Result<> install_through_staging(const std::string& package, const std::optional<std::string>& registry,
                                 const CancelToken& stop, bool& script_failed)
{
    const fs::path prefix = mcp_npm_prefix();
    const fs::path staging = prefix / ".staging" / staging_name(package);
    std::error_code error;
    fs::remove_all(staging, error);  // what a killed installation left
    fs::create_directories(staging, error);
    const auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    tools::NpmJob job;
    job.tool_id = "mcp:" + package;
    job.package = package;
    job.tools_folder = staging;
    job.registry = registry;
    job.cancel = &stop;
    job.timeout = npm_install_limit;
    append_mcp_startup_log(fmt::format("[npm] install {} registry={}", package, registry.value_or("(npm)")));
    auto installed = tools::run_npm_install(job);
    if (!installed) {
        cleanup();
        if (stop.requested())
            return fail(wait_cancelled_text);
        append_mcp_startup_log(fmt::format("[npm] {} failed: {}", package, installed.error().text));
        if (const auto script_error = install_script_error(installed.error().detail)) {
            script_failed = true;
            return fail(install_failure_text(package, install_script_reason(*script_error)), install_failed_detail);
        }
        return fail(install_failure_text(package, npm_reason(installed.error())), install_failed_detail);
    }
    const fs::path built = tools::npm_package_dir(staging, package);
    if (!package_is_whole(built, package)) {
        cleanup();
        return fail(install_failure_text(package, "安装结果缺少入口文件"), install_failed_detail);
    }
    const fs::path target = tools::npm_package_dir(prefix, package);
    fs::create_directories(target.parent_path(), error);
    fs::remove_all(target, error);  // a half package of an interrupted installation before this one
    fs::rename(built, target, error);
    if (error) {
        cleanup();
        return fail(install_failure_text(package, fmt::format("无法移入 {}: {}", target.string(), error.message())),
                    install_failed_detail);
    }
    move_entries(tools::npm_bin_dir(staging), tools::npm_bin_dir(prefix));
    cleanup();
    append_mcp_startup_log(fmt::format("[npm] installed {} into {}", package, target.string()));
    return {};
}

}  // namespace

std::optional<std::string> npm_install_failure(std::string_view package, const std::optional<std::string>& registry)
{
    auto& state = installs();
    std::lock_guard guard(state.mutex);
    const auto found = state.failed.find(package);
    if (found == state.failed.end() || found->second.place != install_place(registry))
        return std::nullopt;
    return found->second.text;
}

void forget_npm_install_failure(std::string_view package)
{
    auto& state = installs();
    std::lock_guard guard(state.mutex);
    if (auto found = state.failed.find(package); found != state.failed.end())
        state.failed.erase(found);
}

Result<> ensure_npm_package(std::string_view package, const InstallOptions& options, const CancelToken* cancel)
{
    auto& state = installs();
    (void)npm_global_folder();  // looked up once per run, not while other launches wait for the lock
    const std::string place = install_place(options.registry);
    std::shared_future<Result<>> finished;
    {
        std::lock_guard guard(state.mutex);
        if (auto found = state.running.find(package); found != state.running.end()) {
            finished = found->second;  // a second launch waits for the first one's installation
        } else {
            if (installed_package_dir(package)) {
                if (auto failure = state.failed.find(package); failure != state.failed.end())
                    state.failed.erase(failure);
                return {};
            }
            const auto failure = state.failed.find(package);
            if (failure != state.failed.end() && failure->second.place == place && options.retry == InstallRetry::AfterPause &&
                std::chrono::steady_clock::now() < failure->second.retry_at)
                return fail(failure->second.text, install_failed_detail);
            std::error_code ignored;
            fs::create_directories(mcp_npm_prefix(), ignored);
            // A task of its own, whose token the runtime raises as the program exits: the
            // installation then ends with the program instead of writing after it (a discovery
            // that does not wait for it leaves it running).
            auto done = std::make_shared<std::promise<Result<>>>();
            finished = done->get_future().share();
            const std::string name(package);
            const auto accepted = TaskRuntime::shared().try_spawn(
                "npm install " + name, [done, name, place, registry = options.registry](const CancelToken& stop) -> Result<> {
                    bool script_failed = false;
                    auto outcome = install_through_staging(name, registry, stop, script_failed);
                    {
                        std::lock_guard guard(installs().mutex);
                        installs().running.erase(name);
                        if (outcome) {
                            installs().failed.erase(name);
                        } else if (!stop.requested()) {
                            auto& failure = installs().failed[name];
                            if (failure.place != place)
                                failure = {place, {}, 0, {}};
                            failure.text = outcome.error().text;
                            ++failure.failures;
                            // A script that ran and failed fails the same way next time: npm (and its
                            // download) is not run again for it until the user acts or hours pass.
                            failure.retry_at = std::chrono::steady_clock::now() +
                                               (script_failed ? std::chrono::duration_cast<std::chrono::seconds>(install_script_failure_pause)
                                                              : retry_pause(failure.failures));
                        }
                    }
                    done->set_value(outcome);
                    return {};
                });
            if (!accepted)
                return fail(wait_cancelled_text);
            state.running.emplace(name, finished);
        }
    }
    const auto give_up = std::chrono::steady_clock::now() + npm_install_limit + std::chrono::seconds(10);
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if ((cancel && cancel->requested()) || std::chrono::steady_clock::now() >= give_up)
            return fail(wait_cancelled_text);
    }
    return finished.get();
}

std::vector<std::string> with_variables_unexpanded(std::vector<std::string> arguments,
                                                   const std::vector<std::string>& written)
{
    for (const auto& text : written)
        for (auto open = text.find('%'); open != std::string::npos;) {
            const auto close = text.find('%', open + 1);
            if (close == std::string::npos)
                break;
            const std::string name = text.substr(open, close - open + 1);
            const char* value = name.size() > 2 ? std::getenv(name.substr(1, name.size() - 2).c_str()) : nullptr;
            if (value && *value)
                for (auto& argument : arguments)
                    for (auto at = argument.find(value); at != std::string::npos; at = argument.find(value, at + name.size()))
                        argument.replace(at, std::strlen(value), name);
            open = text.find('%', close + 1);
        }
    return arguments;
}

std::string quoted_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

Result<std::unique_ptr<StdioTransport>> build_stdio(const db::McpServer& server, const InstallOptions& install,
                                                    const CancelToken* cancel, const InstallWatch& watch)
{
    if (!server.command)
        return fail(fmt::format("MCP server '{}' 缺少 command", server.id));
    auto [program, arguments, written] = row_line(*server.command, server.args);
    const auto package = npm_package_from_args(arguments);
    append_mcp_startup_log(
        fmt::format("[build_stdio] start {}: pkg={} program={}", server.id, package.value_or(program), program));

    if (package && !installed_package_dir(*package)) {
        if (watch)
            watch(true);
        auto installed = ensure_npm_package(*package, install, cancel);
        if (watch)
            watch(false);
        if (cancel && cancel->requested())
            return fail(wait_cancelled_text);
        // A package that could not be installed is not handed to npx, which would ask the same
        // registry again and install it into a cache of its own; a program of its own ("uvx
        // owner/name") may not need it and is started all the same.
        if (!installed) {
            append_mcp_startup_log(fmt::format("[build_stdio] install failed {}: {}", server.id, installed.error().text));
            if (is_runner_program(program))
                return fail(installed.error());
        }
    }

    ProgramLine line;
    if (auto resolved = resolve_npm_package_bin(program, arguments)) {
        append_mcp_startup_log(fmt::format("[build_stdio] RESOLVED direct {}: prog={} args={}", server.id,
                                           resolved->program,
                                           quoted_list(with_variables_unexpanded(resolved->arguments, written))));
        line = std::move(*resolved);
    } else {
        append_mcp_startup_log(fmt::format("[build_stdio] FALLBACK npx {}: pkg={}", server.id, package.value_or(program)));
        if (is_runner_program(program)) {
            if (auto npx = find_npx_cli_js())
                line = {"node", {npx->string(), "--yes"}};
            else
                line = {program, {}};
        } else {
            line = {program, {}};
        }
        for (auto& argument : arguments)
            line.arguments.push_back(std::move(argument));
    }

    SpawnOptions options;
    options.argv.push_back(line.program);
    for (auto& argument : line.arguments)
        options.argv.push_back(std::move(argument));
    if (server.env)
        if (auto env = parse_json(*server.env); env && env->is_object())
            for (const auto& [name, value] : env->items())
                if (value.is_string())
                    options.set_environment[name] = expand_env_vars(value.get<std::string>());
    // node, npx or npm by name: the user's own Node wherever its manager keeps it, also when the
    // program's PATH has none (a desktop start, an nvm-only Node).
    tools::use_node_program(options, tools::tools_folder());
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    // The child leads its own process group, so closing the connection also ends what a runner
    // started (npx starts node, node the server).
    options.new_process_group = true;

    const fs::path stderr_log = mcp_stderr_log_path(server.id);
    std::error_code ignored;
    fs::remove(stderr_log, ignored);

    auto child = ChildProcess::spawn(options);
    if (!child)
        return fail(fmt::format("MCP 子进程创建失败: {}", child.error().detail.empty() ? child.error().text : child.error().detail));
    const int pid = child->pid();
    auto transport = StdioTransport::start(std::move(*child), stderr_log);
    append_mcp_startup_log(fmt::format("[build_stdio] spawned OK: {} pid={} program={} stderr_log={}", server.id, pid,
                                       options.argv.front(), stderr_log.string()));
    return transport;
}

}  // namespace orvane::mcp
