#include "tools/install/npm_install.h"

#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/process/program_search.h"
#include "core/task_runtime.h"  // CancelToken
#include "core/text/utf8.h"
#include "platform/paths.h"
#include "tools/detection/local_version.h"
#include "tools/detection/lossy_utf8.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"
#include "tools/install/npm_output.h"
#include "tools/install/package_backup.h"
#include "tools/install/process_sweep.h"
#include "tools/npm/npm_package_name.h"
#include "tools/npm/npm_paths.h"
#include "tools/npm/npm_registry.h"
#include "tools/tool_table.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <thread>
#include <unistd.h>

namespace orvane::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto poll_interval = 500ms;
// A registry that has not answered npm's first request this long after npm is up (its first log
// line, so a slow start on a busy machine does not count) is taken as unreachable: npm itself would
// wait minutes per attempt and retry twice.
constexpr auto registry_answer_timeout = 10s;
// npm's --json answer is a short summary; more than this is not kept.
constexpr std::size_t max_answer_bytes = 1u << 20;
constexpr auto lock_recovery_pause = 800ms;
constexpr std::size_t line_keep = 60;
constexpr std::size_t failure_keep = 240;
// After npm has ended, what it left running may still hold its pipes; reading stops once they
// have been quiet this long.
constexpr auto quiet_after_exit = 1s;

constexpr std::array<std::string_view, 5> lock_markers = {"EBUSY", "resource busy", "rename", "cleanup failed to remove",
                                                          "EPERM"};
constexpr std::array<std::string_view, 9> shim_commands = {"rederi", "rederi-agent", "codex",   "claude",  "opencode",
                                                           "openclaw", "gemini",     "qodercli", "deepseek"};

bool has_lock_marker(std::string_view text)
{
    for (auto marker : lock_markers)
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

// npm's own log lines on standard error at level "info": what it fetched and ran. They become
// readable steps and stay out of the failure text.
bool is_npm_log_line(std::string_view line)
{
    return line.starts_with("npm http ") || line.starts_with("npm info ");
}

// Reads `fd` line by line (line ends removed, bytes that are not UTF-8 replaced) until its end,
// or until `ended` is set and nothing arrived for quiet_after_exit.
void read_lines(int fd, const std::atomic<bool>& ended, const std::function<void(std::string_view)>& on_line)
{
    std::string pending;
    char buffer[8192];
    std::optional<Clock::time_point> quiet_since;
    const auto flush_lines = [&] {
        std::string::size_type start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            on_line(lossy_utf8(line));
            start = end + 1;
        }
        pending.erase(0, start);
    };
    while (true) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                break;
            pending.append(buffer, std::size_t(got));
            flush_lines();
            quiet_since.reset();
            continue;
        }
        if (!ended.load())
            continue;
        if (!quiet_since)
            quiet_since = Clock::now();
        else if (Clock::now() - *quiet_since >= quiet_after_exit)
            break;
    }
    if (!pending.empty())
        on_line(lossy_utf8(pending));
}

enum class RunEnd { Exited, TimedOut, Cancelled, Unreachable };

struct NpmRun {
    RunEnd end = RunEnd::Exited;
    ExitStatus status;
    std::string answer;       // standard output: npm's --json answer, at most max_answer_bytes of it
    std::string stderr_text;  // the non-blank standard-error lines but npm's log lines, each followed by "\n"
    std::string unreachable;  // RunEnd::Unreachable: the text the user reads
};

enum class Watch { Reported, Quiet };

std::vector<std::string> npm_argv(const NpmJob& job, std::string_view package_argument)
{
    // At log level "info" npm names each request and install script on standard error: the steps the
    // page shows, and the first sign of a registry that cannot be reached.
    std::vector<std::string> argv = {"npm", "install", "-g"};
    if (job.into_tools_folder) {
        argv.push_back("--prefix");
        argv.push_back(job.tools_folder.string());
    }
    for (const char* option : {"--json", "--no-audit", "--no-fund", "--update-notifier=false", "--loglevel=info"})
        argv.push_back(option);
    if (job.registry) {
        argv.push_back("--registry");
        argv.push_back(*job.registry);
    }
    // Whatever the package text holds, npm reads it as a package, never as an option.
    argv.push_back("--");
    argv.push_back(std::string(package_argument));
    return argv;
}

std::string timeout_text(std::chrono::seconds limit)
{
    return fmt::format("npm 操作超时（超过 {} 秒未完成，已终止相关进程）。该工具需要从 GitHub 下载运行组件，"
                       "当前网络可能过慢或无法访问；请开启代理/加速器后重试。",
                       limit.count());
}

// The registry npm uses when the job names none, for the text that says it cannot be reached.
std::string configured_registry()
{
    SpawnOptions options;
    options.argv = {"npm", "config", "get", "registry"};
    options.stdin_mode = Stdio::Null;
    use_node_program(options, tools_folder());
    RunOptions limits;
    limits.timeout = 5s;
    const auto run = run_captured(std::move(options), limits);
    if (!run || !run->status.success())
        return {};
    return std::string(trim_blank(lossy_utf8(run->stdout_text)));
}

// What the readers learn about the registry while npm runs; the watching loop reads it.
struct RegistrySigns {
    std::atomic<bool> answered{false};
    std::atomic<Clock::rep> up_since{0};  // when npm printed its first line; 0 before
    std::mutex mutex;
    std::optional<NpmFetchFailure> failure;  // guarded by mutex
};

// The text for a registry that cannot be reached: the failed request's origin (or the job's
// registry when it is that origin), else the registry npm was to ask.
std::string unreachable_text(const NpmJob& job, const std::optional<NpmFetchFailure>& failure)
{
    if (!failure) {
        const std::string registry = job.registry ? *job.registry : configured_registry();
        return unreachable_registry_text(
            registry, fmt::format("仓库 {} 秒内没有回应", std::chrono::seconds(registry_answer_timeout).count()));
    }
    const std::string origin = url_origin(failure->url);
    const std::string registry = job.registry && url_origin(*job.registry) == origin ? *job.registry : origin;
    return unreachable_registry_text(registry, unreachable_registry_reason(failure->code).value_or(failure->code));
}

// Runs npm once to its end, a time-out, a cancel, or a registry that cannot be reached. Every line
// it prints goes to the log as it is; with Watch::Reported its steps and a heartbeat go out as
// progress events. Fails only when npm cannot be started.
Result<NpmRun> run_npm(const NpmJob& job, std::string_view package_argument, Watch watch)
{
    SpawnOptions options;
    options.argv = npm_argv(job, package_argument);
    options.stdin_mode = Stdio::Null;
    use_node_program(options, job.tools_folder);
    // The child leads its own process group, so stopping it also stops what it started
    // (npm starts node, node starts install scripts).
    options.new_process_group = true;
    auto child = TRY(ChildProcess::spawn(options));
    const Progress progress = watch == Watch::Reported ? job.progress : Progress::Silent;

    NpmRun run;
    RegistrySigns signs;
    NpmStepReader steps;  // the standard-error reader's
    std::atomic<bool> ended{false};
    std::thread stdout_reader([&] {
        read_lines(child.stdout_fd(), ended, [&](std::string_view line) {
            if (trim_blank(line).empty())
                return;
            spdlog::info("[install:{}] {}", job.tool_id, line);
            if (run.answer.size() + line.size() < max_answer_bytes)
                run.answer.append(line).append("\n");
        });
    });
    std::thread stderr_reader([&] {
        read_lines(child.stderr_fd(), ended, [&](std::string_view line) {
            if (trim_blank(line).empty())
                return;
            spdlog::info("[install:{}] {}", job.tool_id, line);
            Clock::rep none = 0;
            signs.up_since.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
            if (npm_line_is_answer(line))
                signs.answered = true;
            if (auto failure = npm_unreachable_attempt(line)) {
                std::lock_guard lock(signs.mutex);
                if (!signs.failure)
                    signs.failure = std::move(failure);
            }
            if (auto step = steps.read(line))
                emit_install_step(progress, job.tool_id, step->step, shorten_text(step->message, line_keep));
            if (!is_npm_log_line(line))
                run.stderr_text.append(line).append("\n");
        });
    });

    const auto start = Clock::now();
    long long last_second = 0;
    bool silent_registry = false;
    while (true) {
        if (auto status = child.try_wait()) {
            run.status = *status;
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
        if (elapsed >= job.timeout) {
            run.end = RunEnd::TimedOut;
            run.status = child.kill_tree();
            break;
        }
        if ((job.cancellable && install_cancel_flag().load()) || (job.cancel && job.cancel->requested())) {
            run.end = RunEnd::Cancelled;
            run.status = child.kill_tree();
            break;
        }
        bool failed = false;
        {
            std::lock_guard lock(signs.mutex);
            failed = signs.failure.has_value();
        }
        const Clock::rep up_since = signs.up_since;
        silent_registry = !signs.answered && up_since != 0 &&
                          Clock::now() - Clock::time_point(Clock::duration(up_since)) >= registry_answer_timeout;
        if (failed || silent_registry) {
            run.end = RunEnd::Unreachable;
            run.status = child.kill_tree();
            break;
        }
        if (elapsed.count() != last_second)
            emit_install_step(progress, job.tool_id, "working",
                              signs.answered
                                  ? fmt::format("仍在执行 npm（已 {} 秒）。若该工具需从 GitHub 下载组件，请耐心等待或开启加速器...",
                                                elapsed.count())
                                  : fmt::format("正在连接 npm 仓库（已 {} 秒）...", elapsed.count()));
        last_second = elapsed.count();
        std::this_thread::sleep_for(poll_interval);
    }
    ended = true;
    stdout_reader.join();
    stderr_reader.join();
    for (const auto& step : steps.finish())
        emit_install_step(progress, job.tool_id, step.step, shorten_text(step.message, line_keep));
    if (run.end == RunEnd::Unreachable) {
        std::lock_guard lock(signs.mutex);
        run.unreachable = unreachable_text(job, silent_registry ? std::nullopt : signs.failure);
        spdlog::warn("[install:{}] {}", job.tool_id, run.unreachable);
    }
    return run;
}

fs::path package_dir_of(const NpmJob& job, std::string_view name) { return npm_package_dir(job.tools_folder, name); }

// What npm's own failed runs leave beside the package: its staging folders ".{name}-{hash}", whose
// names repeat from run to run, so a leftover one makes the next run fail with ENOTEMPTY.
void remove_npm_staging_leftovers(const fs::path& package_dir)
{
    const std::string prefix = fmt::format(".{}-", package_dir.filename().string());
    std::error_code error;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(package_dir.parent_path(), error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix))
            doomed.push_back(it->path());
    for (const auto& path : doomed) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

// Command shims of the managed tools that another desktop client keeps in its own npm folder; a
// stale one can hold the names npm links. Removed only as files or symlinks, never as folders.
void remove_dizor_shims(std::string_view package)
{
    const auto shim_root = platform::config_home() / "DIzor" / "npm-global";
    std::vector<std::string> names = {std::string(package)};
    if (const auto slash = package.rfind('/'); slash != std::string_view::npos)
        names.emplace_back(package.substr(slash + 1));
    names.insert(names.end(), shim_commands.begin(), shim_commands.end());
    for (const auto& folder : {shim_root, shim_root / "bin"})
        for (const auto& name : names)
            for (std::string_view extension : {"", ".cmd", ".ps1"}) {
                if (name.find('/') != std::string::npos)
                    continue;
                const auto path = folder / (name + std::string(extension));
                std::error_code error;
                const auto status = fs::symlink_status(path, error);
                if (!error && (fs::is_regular_file(status) || fs::is_symlink(status)))
                    fs::remove(path, error);
            }
}

// Ends this user's processes that run from the package folder or its command shim.
void end_tool_processes(const NpmJob& job, std::string_view name)
{
    std::vector<fs::path> paths = {package_dir_of(job, name)};
    if (const auto executable = executable_for_tool(job.tool_id); !executable.empty())
        paths.push_back(npm_bin_dir(job.tools_folder) / executable);
    end_processes_using(paths);
}

// What stood in the package folder before the run: set aside as `backup`, or nothing at all
// (`fresh`). A folder that could not be set aside is neither, and stays as npm left it.
struct Previous {
    std::optional<fs::path> backup;
    bool fresh = false;
};

// Removes what a failed first installation left: the package folder npm had begun to write
// (which detection would take for an installed tool) and the command links into it.
void discard_fresh_install(const NpmJob& job, const fs::path& package_dir)
{
    std::error_code error;
    if (fs::exists(fs::symlink_status(package_dir, error))) {
        fs::remove_all(package_dir, error);
        if (error)
            spdlog::warn("[install] 清理本次安装留下的半截目录失败 {}: {}", package_dir.string(), error.message());
        else
            spdlog::info("[install] 已清理本次安装留下的半截目录 {}", package_dir.string());
    }
    const auto bin_dir = npm_bin_dir(job.tools_folder);
    const auto inside = package_dir.lexically_normal();
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(bin_dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code link_error;
        if (!it->is_symlink(link_error))
            continue;
        const auto target = fs::read_symlink(it->path(), link_error);
        if (link_error)
            continue;
        const auto resolved = (target.is_absolute() ? target : bin_dir / target).lexically_normal();
        const auto relative = resolved.lexically_relative(inside);
        if (!relative.empty() && *relative.begin() != "..")
            doomed.push_back(it->path());
    }
    for (const auto& link : doomed) {
        std::error_code ignored;
        fs::remove(link, ignored);
    }
}

// Puts the previous installation back (or, after a first installation, removes what it left) and
// clears every other backup, keeping the one that could not be put back (the only copy of what was
// installed).
void roll_back(const NpmJob& job, const fs::path& package_dir, const Previous& previous)
{
    const auto& backup = previous.backup;
    if (previous.fresh)
        discard_fresh_install(job, package_dir);
    if (restore_package_backup(package_dir, backup)) {
        remove_package_backups(package_dir);
        return;
    }
    spdlog::warn("[install] 旧版本未能恢复，保留备份 {}", backup->string());
    remove_package_backups(package_dir, backup);
}

void keep_new_install(const fs::path& package_dir, const std::optional<fs::path>& backup)
{
    std::error_code ignored;
    if (backup)
        fs::remove_all(*backup, ignored);
    remove_package_backups(package_dir);
}

// The text of a run that timed out, was cancelled or found no registry, after the sweep and the
// rollback.
Result<std::string> abandoned(const NpmJob& job, const NpmRun& run, std::string_view name, const Previous& previous)
{
    const std::string message = run.end == RunEnd::TimedOut  ? timeout_text(job.timeout)
                                : run.end == RunEnd::Cancelled ? std::string("安装已取消")
                                                               : run.unreachable;
    emit_install_step(job.progress, job.tool_id, "error", message);
    end_tool_processes(job, name);
    roll_back(job, package_dir_of(job, name), previous);
    return fail(message);
}

// What npm's --json answer says went wrong ("error.summary"), else its last line.
std::string answer_failure(std::string_view answer)
{
    if (const auto parsed = parse_json(answer); parsed && parsed->is_object())
        if (const auto error = parsed->find("error"); error != parsed->end() && error->is_object())
            if (const auto summary = error->find("summary"); summary != error->end() && summary->is_string())
                return summary->get<std::string>();
    const auto text = trim_blank(answer);
    const auto last = text.rfind('\n');
    return std::string(last == std::string_view::npos ? text : text.substr(last + 1));
}

enum class Worker { Install, Upgrade };

// Whether `spec` names one version ("1.2.3", "2.0.0-beta.1"), not a range or a tag.
bool is_exact_version(std::string_view spec)
{
    int dots = 0;
    std::size_t at = 0;
    for (; at < spec.size() && dots < 3; ++at) {
        if (spec[at] == '.')
            ++dots;
        else if (spec[at] < '0' || spec[at] > '9')
            break;
    }
    if (dots != 2 || at == 0 || spec.back() == '.')
        return false;
    const auto rest = spec.substr(at);
    return rest.empty() || ((rest.front() == '-' || rest.front() == '+') &&
                            rest.find_first_of(" <>=^~*|") == std::string_view::npos);
}

// The commands the package.json at `manifest` declares: the names of its "bin" object, or the
// package's own name (without its scope) for a "bin" text.
std::vector<std::string> declared_commands(const fs::path& manifest, std::string_view name)
{
    std::vector<std::string> commands;
    const auto bytes = read_regular_file(manifest, max_answer_bytes);
    if (!bytes)
        return commands;
    const auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object())
        return commands;
    const auto bin = parsed->find("bin");
    if (bin == parsed->end())
        return commands;
    if (bin->is_string())
        commands.emplace_back(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
    else if (bin->is_object())
        for (const auto& [command, target] : bin->items())
            if (target.is_string())
                commands.push_back(command);
    return commands;
}

// What a run npm answered as a success left in the tools folder: the package with a version, the
// version asked for (the one named, else the one npm says it installed for "latest"), and one of
// the tool's commands. Answers the version, or the reason the user reads.
Result<std::string> check_installed(const NpmJob& job, const NpmPackageSpec& spec, std::string_view answer)
{
    const auto version = package_manifest_version(npm_package_manifest(job.tools_folder, spec.name));
    if (!version)
        return fail(fmt::format("npm 报告完成，但工具目录中没有 {}", spec.name), version.error().text);
    const auto asked = is_exact_version(spec.version) ? std::optional(spec.version) : npm_installed_version(answer, spec.name);
    if (asked && *asked != *version)
        return fail(fmt::format("npm 装入的是 {} {}，不是要求的 {}", spec.name, *version, *asked));
    const auto* tool = find_managed_tool(job.tool_id);
    if (!tool || tool->npm_package != spec.name || tool->commands.empty())
        return *version;
    // The command counts when the package declares it and npm linked it: a link left from the
    // version set aside would lead into the new folder whatever that holds.
    const auto declared = declared_commands(npm_package_manifest(job.tools_folder, spec.name), spec.name);
    for (const auto command : tool->commands)
        if (std::ranges::find(declared, command) != declared.end() &&
            !programs_on_search_path((npm_bin_dir(job.tools_folder) / command).string(), {}).empty())
            return *version;
    return fail(fmt::format("{} {} 没有提供 {} 命令（可能是无法使用的占位版本）", spec.name, *version, tool->commands.front()));
}

// What the answer adds to a success: npm's warning that the package wants another Node.js, and the
// user's own copy of the tool that the run left as it is.
std::string success_notes(const NpmJob& job, const NpmPackageSpec& spec, std::string_view npm_stderr)
{
    std::string notes;
    if (const auto engine = npm_engine_warning(npm_stderr, spec.name))
        notes += fmt::format("（注意：{}）", *engine);
    const auto* tool = find_managed_tool(job.tool_id);
    if (tool && tool->npm_package == spec.name && !tool->executable.empty())
        if (const auto own = find_user_program(job.tools_folder, tool->executable)) {
            const auto version = linked_package_version(*own, spec.name);
            notes += fmt::format("（你自己安装的 {}{} 保持不变，未被替换；本程序的副本在 {}）", own->string(),
                                 version ? " " + *version : std::string(), npm_bin_dir(job.tools_folder).string());
        }
    return notes;
}

Result<std::string> run_worker(const NpmJob& job, Worker worker)
{
    const bool upgrade = worker == Worker::Upgrade;
    auto spec = TRY(parse_npm_package_spec(job.package));
    // A bare name would let npm pick the newest release whose `engines` fit this Node.js, down to a
    // placeholder without any command: the latest release is asked for by name, as an upgrade does.
    if (upgrade || spec.version.empty())
        spec.version = "latest";
    const std::string argument = spec.name + "@" + spec.version;
    const auto package_dir = package_dir_of(job, spec.name);

    emit_install_step(job.progress, job.tool_id, "start",
                      upgrade ? fmt::format("准备升级 {}...", job.package) : fmt::format("准备安装 {}...", job.package));
    std::error_code ignored;
    fs::create_directories(job.tools_folder, ignored);
    remove_npm_staging_leftovers(package_dir);
    // The old copy goes aside, so npm installs afresh: no rename over a folder in use, and the
    // optional platform packages (a tool's native binary) are resolved again.
    std::error_code absent;
    Previous previous;
    previous.fresh = !fs::exists(fs::symlink_status(package_dir, absent));
    previous.backup = move_package_aside(package_dir);
    const auto& backup = previous.backup;

    const auto first = run_npm(job, argument, Watch::Reported);
    if (!first) {
        roll_back(job, package_dir, previous);
        return fail(fmt::format("无法执行 npm install: {}", first.error().text), first.error().detail);
    }
    if (first->end != RunEnd::Exited)
        return abandoned(job, *first, spec.name, previous);
    // A run npm answered as a success counts once its package, version and command are in place.
    const auto checked = [&](const NpmRun& run) -> Result<> {
        if (const auto installed = check_installed(job, spec, run.answer); !installed) {
            roll_back(job, package_dir, previous);
            const auto& reason = installed.error().text;
            emit_install_step(job.progress, job.tool_id, "error", upgrade ? reason : fmt::format("安装失败: {}", reason));
            return fail(upgrade ? fmt::format("升级失败: {}", reason) : fmt::format("安装失败: {}", reason),
                        installed.error().detail);
        }
        return {};
    };
    if (first->status.success()) {
        TRY(checked(*first));
        if (const auto summary = npm_install_summary(first->answer, spec.name))
            emit_install_step(job.progress, job.tool_id, "progress", *summary);
        emit_install_step(job.progress, job.tool_id, "done",
                          upgrade ? fmt::format("{} 升级成功", job.package) : fmt::format("{} 安装成功", job.package));
        keep_new_install(package_dir, backup);
        const auto notes = success_notes(job, spec, first->stderr_text);
        return upgrade ? "升级完成" + notes : fmt::format("安装完成 ({}){}", job.package, notes);
    }

    const std::string failure = upgrade || !first->stderr_text.empty() ? first->stderr_text : answer_failure(first->answer);
    spdlog::warn("[install:{}] npm 退出码 {}: {}", job.tool_id, first->status.code, failure);
    if (const auto unreachable = npm_unreachable_failure(failure, job.registry.value_or(""))) {
        roll_back(job, package_dir, previous);
        emit_install_step(job.progress, job.tool_id, "error", *unreachable);
        return fail(*unreachable, failure);
    }
    if (!has_lock_marker(failure)) {
        roll_back(job, package_dir, previous);
        const auto reason = explain_npm_failure(failure);
        emit_install_step(job.progress, job.tool_id, "error", upgrade ? reason : fmt::format("安装失败: {}", reason));
        return fail(upgrade ? fmt::format("升级失败: {}", reason) : fmt::format("安装失败: {}", reason), failure);
    }

    // Something held the files: clear it and try once more.
    emit_install_step(job.progress, job.tool_id, "retry", "检测到文件占用，清理后重试...");
    remove_dizor_shims(spec.name);
    end_tool_processes(job, spec.name);
    std::this_thread::sleep_for(lock_recovery_pause);
    remove_npm_staging_leftovers(package_dir);
    if (const auto leftover = move_package_aside(package_dir))
        spdlog::info("[install:{}] 已挪走失败安装留下的目录 {}", job.tool_id, leftover->string());
    if (!upgrade) {
        if (const auto warm_up = run_npm(job, argument, Watch::Quiet); warm_up && warm_up->end != RunEnd::Exited)
            return abandoned(job, *warm_up, spec.name, previous);
    }
    const auto retry = run_npm(job, argument, Watch::Quiet);
    if (!retry) {
        roll_back(job, package_dir, previous);
        return fail(fmt::format("重试失败: {}", retry.error().text), retry.error().detail);
    }
    if (retry->end != RunEnd::Exited)
        return abandoned(job, *retry, spec.name, previous);
    if (retry->status.success()) {
        TRY(checked(*retry));
        emit_install_step(job.progress, job.tool_id, "done",
                          upgrade ? fmt::format("{} 升级成功（清理后重试）", job.package) : std::string("重试安装成功"));
        keep_new_install(package_dir, backup);
        const auto notes = success_notes(job, spec, retry->stderr_text);
        return upgrade ? "升级完成" + notes : fmt::format("安装完成 (重试, {}){}", job.package, notes);
    }
    roll_back(job, package_dir, previous);
    const auto reason = explain_npm_failure(retry->stderr_text);
    emit_install_step(job.progress, job.tool_id, "error", upgrade ? reason : fmt::format("重试仍失败: {}", reason));
    return fail(upgrade ? fmt::format("升级失败: {}", reason) : fmt::format("安装失败 (重试): {}", reason),
                retry->stderr_text);
}

}  // namespace

Result<> check_npm_install_allowed(std::string_view tool_id, std::string_view npm_package)
{
    if (tool_id == "claude-desktop")
        return fail("Claude Desktop 请从 https://claude.ai/download 下载安装");
    if (tool_id == "deepseek-cli")
        return fail("DeepSeek CLI 是内置工具，无需安装");
    if (tool_id == "grok-build")
        return fail("Grok Build 请从 https://x.ai/cli 下载安装");
    if (npm_package.empty())
        return fail("此工具不支持自动安装");
    TRY(parse_npm_package_spec(npm_package));
    return {};
}

Result<std::string> run_npm_global_install(NpmJob job)
{
    job.into_tools_folder = false;
    const auto run = TRY(run_npm(job, job.package, Watch::Quiet));
    if (run.end != RunEnd::Exited) {
        const std::string message = run.end == RunEnd::TimedOut  ? timeout_text(job.timeout)
                                    : run.end == RunEnd::Cancelled ? std::string("安装已取消")
                                                                   : run.unreachable;
        return fail(message);
    }
    if (!run.status.success())
        return fail(fmt::format("安装失败: {}", npm_failure_line(run.stderr_text)), run.stderr_text);
    return fmt::format("{} 安装成功", job.package);
}

Result<std::string> run_npm_install(const NpmJob& job)
{
    TRY(check_npm_install_allowed(job.tool_id, job.package));
    return run_worker(job, Worker::Install);
}

Result<std::string> run_npm_upgrade(const NpmJob& job)
{
    if (!is_npm_package_name(job.package))
        return fail("unknown tool", job.package);
    return run_worker(job, Worker::Upgrade);
}

std::optional<std::string> npm_install_registry(const std::optional<std::string>& stored)
{
    const auto usable = [](std::string_view url) {
        return url.starts_with("http://") || url.starts_with("https://");
    };
    if (const char* value = std::getenv(npm_registry_variable); value && usable(value))
        return std::string(value);
    if (stored && usable(*stored))
        return *stored;
    return std::nullopt;
}

std::string npm_failure_line(std::string_view npm_stderr)
{
    // npm's error block opens with code/errno/syscall/path lines and ends with where its log is;
    // the first other line says what went wrong.
    constexpr std::array<std::string_view, 7> bookkeeping = {"code ",  "errno ", "syscall ", "path ",
                                                            "dest ",  "A complete log", "Log files were not written"};
    std::vector<std::string_view> lines;
    for (std::string_view rest = npm_stderr; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = trim_blank(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        for (std::string_view prefix : {"npm error ", "npm ERR! "})
            if (line.starts_with(prefix))
                lines.push_back(trim_blank(line.substr(prefix.size())));
    }
    const auto telling = [&](std::string_view line) {
        bool skip = line.empty() || line.find_first_not_of("0123456789") == std::string_view::npos;
        for (auto word : bookkeeping)
            skip = skip || line.starts_with(word);
        return !skip;
    };
    // A package that wants another Node.js: what it asks for and what there is.
    if (std::ranges::find(lines, std::string_view("code EBADENGINE")) != lines.end()) {
        std::string_view package, required, actual;
        for (const auto line : lines) {
            for (const auto& [key, value] : {std::pair{std::string_view("notsup Not compatible with your version of node/npm: "), &package},
                                             {std::string_view("notsup Required: "), &required},
                                             {std::string_view("notsup Actual: "), &actual}})
                if (line.starts_with(key))
                    *value = trim_blank(line.substr(key.size()));
        }
        if (!package.empty())
            return fmt::format("{} 不支持当前的 Node.js/npm 版本（要求 {}，当前 {}）", package, required, actual);
    }
    const auto first = std::ranges::find_if(lines, telling);
    if (first == lines.end())
        return std::string(trim_blank(npm_stderr));
    // An install script that failed: npm names the script ("command sh -c node check.js"), and
    // what the script printed follows. Its first line is the package's own reason.
    if (*first == "command failed") {
        const auto script = std::find_if(first + 1, lines.end(), [](std::string_view line) { return line.starts_with("command "); });
        if (script != lines.end())
            if (const auto said = std::find_if(script + 1, lines.end(), telling); said != lines.end())
                return std::string(*said);
    }
    return std::string(*first);
}

std::string explain_npm_failure(std::string_view failure)
{
    const auto line = npm_failure_line(failure);
    std::string shown(utf8_cut(line, failure_keep));
    if (shown.size() < line.size())
        shown += "...";
    // The hint looks at the whole output: the line shown may not name the download that failed.
    const auto has = [&](std::string_view word) { return failure.find(word) != std::string_view::npos; };
    if (has("fetch failed") || has("Failed to download") || has("github.com") ||
        (has("github") && (has("fetch") || has("download") || has("clone"))))
        shown += "（该工具安装包需要从 GitHub 下载额外运行组件，当前网络无法访问。请开启代理/加速器后重试，或手动安装。）";
    else if (has("E404") || has("404 Not Found"))
        shown += "（npm 仓库中没有这个包或版本，请检查包名）";
    return shown;
}

std::string shorten_text(std::string_view line, std::size_t keep)
{
    if (line.size() <= keep)
        return std::string(line);
    return std::string(utf8_cut(line, keep - 3)) + "...";
}

}  // namespace orvane::tools
