#include "mcp/server_process.h"

#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_groups.h"
#include "core/process/descriptor.h"
#include "core/process/process_start.h"
#include "core/program_threads.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "db/agent/mcp_servers.h"
#include "mcp/launch.h"
#include "mcp/startup_log.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/npm_location.h"
#include "tools/npm/tools_folder.h"

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace orvane::mcp {

namespace {

// Leaked, as the watch threads may still end processes during exit.
std::mutex& table_mutex = *new std::mutex;
std::map<std::string, std::uint32_t>& table = *new std::map<std::string, std::uint32_t>;  // guarded by table_mutex

// The identities of started processes: {"<server id>": {"pid", "start_time", "executable",
// "command_line"}}.
std::mutex identities_mutex;  // held for each read-modify-write of the file

fs::path identities_path()
{
    return platform::app_data_dir() / "mcp_processes.json";
}

json read_identities()
{
    // One small entry per running server.
    constexpr std::uintmax_t max_identities_bytes = 4u << 20;
    const auto text = read_regular_file(identities_path(), max_identities_bytes);
    if (!text)
        return json::object();
    auto parsed = parse_json(*text);
    return parsed && parsed->is_object() ? *parsed : json::object();
}

void write_identities(const json& identities)
{
    (void)write_file_atomically(identities_path(), dump_json(identities, 2),
                                fs::perms::owner_read | fs::perms::owner_write);
}

void remember_identity(const std::string& server_id, std::uint32_t pid, const platform::ProcessIdentity& identity)
{
    std::lock_guard lock(identities_mutex);
    json identities = read_identities();
    identities[server_id] = {{"pid", pid},
                             {"start_time", identity.start_time},
                             {"executable", identity.executable},
                             {"command_line", identity.command_line}};
    write_identities(identities);
}

// The identity a record of the identities file holds for process `pid`; none when it is malformed
// or names another process id.
std::optional<platform::ProcessIdentity> recorded_identity(const json& record, std::uint32_t pid)
{
    if (!record.is_object() || !record.contains("pid") || record["pid"] != pid || !record.contains("start_time") ||
        !record["start_time"].is_number_unsigned() || !record.contains("executable") || !record["executable"].is_string())
        return std::nullopt;
    return platform::ProcessIdentity{record["start_time"].get<std::uint64_t>(), record["executable"].get<std::string>(), {}};
}

// The identity recorded for the server's process `pid`, removed from the file.
std::optional<platform::ProcessIdentity> take_identity(const std::string& server_id, std::uint32_t pid)
{
    std::lock_guard lock(identities_mutex);
    json identities = read_identities();
    auto found = identities.find(server_id);
    if (found == identities.end())
        return std::nullopt;
    auto identity = recorded_identity(*found, pid);
    if (identity) {
        identities.erase(found);
        write_identities(identities);
    }
    return identity;
}

// A started process as its watch thread and the launch see it.
struct Watched {
    std::mutex mutex;
    std::condition_variable ended_signal;
    Descriptor input;  // the write end of its standard input, held open until it ends or is stopped
    bool ended = false;
    int exit_code = -1;  // or -1 when a signal ended it
    int exit_signal = 0;
    std::string error_tail;  // the last error_tail_limit bytes of its standard error
};

constexpr std::size_t error_tail_limit = 600;

// Processes being watched, by process id; leaked like the table.
std::mutex& watched_mutex = *new std::mutex;
std::map<pid_t, std::shared_ptr<Watched>>& watched = *new std::map<pid_t, std::shared_ptr<Watched>>;

void keep_tail(std::string& tail, std::string_view chunk)
{
    tail.append(chunk);
    if (tail.size() > error_tail_limit)
        tail.erase(0, tail.size() - error_tail_limit);
}

// Reads what is waiting on `errors` into the tail: the bytes read, 0 at its end, -1 when nothing
// is waiting (errno EAGAIN) or the read failed.
ssize_t read_errors(int errors, Watched& process)
{
    char buffer[4096];
    ssize_t count;
    do
        count = ::read(errors, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);
    if (count > 0) {
        std::lock_guard lock(process.mutex);
        keep_tail(process.error_tail, std::string_view(buffer, static_cast<std::size_t>(count)));
    }
    return count;
}

// Waits until `pid` ends, reading its standard error meanwhile, and reaps it. Woken by a pidfd;
// where the kernel has none it looks every 100 ms.
void watch_until_end(pid_t pid, Descriptor errors, Watched& process)
{
    Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        pollfd fds[2];
        nfds_t count = 0;
        if (ended)
            fds[count++] = {ended.get(), POLLIN, 0};
        if (errors)
            fds[count++] = {errors.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, ended ? -1 : 100);
        if (ready < 0 && errno != EINTR) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i)
            if (fds[i].fd == errors.get() && fds[i].revents != 0 && read_errors(errors.get(), process) <= 0)
                errors.reset();
        if (!ended || (count > 0 && fds[0].fd == ended.get() && fds[0].revents != 0)) {
            pid_t done;
            do
                done = ::waitpid(pid, &status, ended ? 0 : WNOHANG);
            while (done < 0 && errno == EINTR);
            reaped = done == pid || (done < 0 && errno == ECHILD);
        }
    }
    // What it wrote just before its end is in the pipe already; a descendant that still holds the
    // pipe is not waited for.
    if (errors) {
        ::fcntl(errors.get(), F_SETFL, ::fcntl(errors.get(), F_GETFL) | O_NONBLOCK);
        for (int chunks = 0; chunks < 64 && read_errors(errors.get(), process) > 0; ++chunks) {
        }
    }
    std::lock_guard lock(process.mutex);
    process.ended = true;
    process.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    process.exit_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    process.input.reset();
    process.ended_signal.notify_all();
}

// The program's environment with PATH set to `path`.
std::vector<std::string> environment_with_path(const std::string& path)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("PATH="))
            entries.emplace_back(*entry);
    entries.push_back("PATH=" + path);
    return entries;
}

// Starts `argv` on its own: leading a process group of its own, standard input the read end of a
// pipe whose write end `process` holds, standard output the null device, standard error a pipe
// read by the watch thread. The program's environment and folder. Every end the program keeps is
// close-on-exec, so no other child holds the input open. 0 when the exit has begun: nothing runs.
// `path` is the child's PATH; none: the program's own.
Result<pid_t> spawn_watched(const std::vector<std::string>& argv, const std::optional<std::string>& path,
                            Watched& process, Descriptor& errors)
{
    int input[2];
    int error[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return fail(system_error_text(errno));
    Descriptor input_read(input[0]);
    Descriptor input_write(input[1]);
    if (::pipe2(error, O_CLOEXEC) != 0)
        return fail(system_error_text(errno));
    Descriptor error_read(error[0]);
    Descriptor error_write(error[1]);

    std::vector<char*> pointers;
    for (const auto& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    const auto environment = path ? environment_with_path(*path) : std::vector<std::string>{};
    std::vector<char*> environment_pointers;
    for (const auto& entry : environment)
        environment_pointers.push_back(const_cast<char*>(entry.c_str()));
    environment_pointers.push_back(nullptr);

    ProcessStart start;
    start.stream_from(0, input_read.get());
    start.stream_to_null(1);
    start.stream_from(2, error_write.get());
    start.group(ChildGroup::Own);
    // The root of a tree, recorded with every other child's, so the program's exit and a stop end
    // all it started, also what left its group: SIGTERM, a grace, then SIGKILL.
    const auto started =
        child_groups::start_tree(start, pointers[0], pointers.data(), path ? environment_pointers.data() : environ, true);
    if (!started)
        return std::unexpected(started.error());
    if (!*started)
        return 0;
    const pid_t pid = **started;
    process.input = std::move(input_write);
    errors = std::move(error_read);
    return pid;
}

// "进程已退出 (退出码 N)" or "(信号 N)", then ": " and the last lines of its standard error on one
// line. The caller holds the process's mutex.
std::string end_text(const Watched& process)
{
    std::string text = process.exit_signal != 0 ? fmt::format("进程已退出 (信号 {})", process.exit_signal)
                                                : fmt::format("进程已退出 (退出码 {})", process.exit_code);
    std::string_view tail = process.error_tail;
    if (process.error_tail.size() == error_tail_limit)
        while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80)
            tail.remove_prefix(1);
    std::string line;
    for (char c : lossy_utf8(tail))
        if (c == '\n' || c == '\r') {
            if (!line.empty() && !line.ends_with(" | "))
                line += " | ";
        } else {
            line += c;
        }
    while (line.ends_with(" | ") || line.ends_with(' '))
        line.erase(line.size() - (line.ends_with(" | ") ? 3 : 1));
    return line.empty() ? text : text + ": " + line;
}

std::string npm_root_text()
{
    auto root = tools::find_npm_global_root();
    if (!root)
        return "None";
    std::string text;
    for (char c : root->string()) {
        if (c == '\\' || c == '"')
            text += '\\';
        text += c;
    }
    return "Some(\"" + text + "\")";
}

}  // namespace

McpProcessTable& McpProcessTable::shared()
{
    static auto& instance = *new McpProcessTable;  // never destroyed: launches may still run at exit
    return instance;
}

std::optional<std::uint32_t> McpProcessTable::find(const std::string& server_id) const
{
    std::lock_guard lock(table_mutex);
    if (auto found = table.find(server_id); found != table.end())
        return found->second;
    return std::nullopt;
}

void McpProcessTable::insert(const std::string& server_id, std::uint32_t pid)
{
    std::lock_guard lock(table_mutex);
    table.insert_or_assign(server_id, pid);
}

void McpProcessTable::erase(const std::string& server_id)
{
    std::lock_guard lock(table_mutex);
    table.erase(server_id);
}

bool McpProcessTable::erase_if_holds(const std::string& server_id, std::uint32_t pid)
{
    std::lock_guard lock(table_mutex);
    auto found = table.find(server_id);
    if (found == table.end() || found->second != pid)
        return false;
    table.erase(found);
    return true;
}

void McpProcessTable::with_entry(const std::string& server_id, const std::function<void(std::uint32_t)>& action) const
{
    std::lock_guard lock(table_mutex);
    if (auto found = table.find(server_id); found != table.end())
        action(found->second);
}

namespace {

// One start at a time per server, so two starts of one server cannot both find it not running.
std::mutex& start_lock_of(const std::string& server_id)
{
    static auto& guard = *new std::mutex;
    static auto& locks = *new std::map<std::string, std::unique_ptr<std::mutex>>;  // guarded by guard
    std::lock_guard lock(guard);
    auto& slot = locks[server_id];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// The server's process from an earlier start that still runs: the one of this run's table while
// it is watched and has not ended, else the one the identity file records while that identity
// still matches a live process.
std::optional<std::uint32_t> running_process(const std::string& server_id)
{
    if (const auto pid = McpProcessTable::shared().find(server_id)) {
        std::lock_guard lock(watched_mutex);
        if (auto found = watched.find(static_cast<pid_t>(*pid)); found != watched.end()) {
            std::lock_guard process_lock(found->second->mutex);
            if (!found->second->ended)
                return pid;
        }
    }
    std::lock_guard lock(identities_mutex);
    const json identities = read_identities();
    const auto record = identities.find(server_id);
    if (record == identities.end() || !record->is_object() || !record->contains("pid") || !(*record)["pid"].is_number_unsigned())
        return std::nullopt;
    const auto pid = (*record)["pid"].get<std::uint32_t>();
    if (auto identity = recorded_identity(*record, pid); identity && pid != 0 && platform::is_same_process(static_cast<pid_t>(pid), *identity))
        return pid;
    return std::nullopt;
}

}  // namespace

Result<StartedProcess> launch_mcp_server_process(const std::string& server_id, const std::string& command,
                                                 const std::vector<std::string>& listed, const InstallOptions& install,
                                                 McpProcessEnded on_end)
{
    std::lock_guard start_lock(start_lock_of(server_id));
    if (const auto running = running_process(server_id)) {
        append_mcp_startup_log(fmt::format("start {}: already running (PID {})", server_id, *running));
        return StartedProcess{*running, true};
    }
    // The command field may hold arguments of its own ("node server.js"), as the discovery reads it.
    auto [program, arguments] = split_command_line(command);
    arguments.insert(arguments.end(), listed.begin(), listed.end());
    const auto package = npm_package_from_args(arguments);
    const std::string shown = package.value_or(command);
    append_mcp_startup_log(fmt::format("start {}: pkg={} cmd={}", server_id, shown, command));
    if (package)
        if (auto installed = ensure_npm_package(*package, install); !installed) {
            append_mcp_startup_log(fmt::format("  install failed: {}", installed.error().text));
            // A runner would fetch the same package from the same registry; a program of its own
            // ("uvx owner/name") may not need it.
            if (is_runner_program(program))
                return fail(installed.error().text);
        }
    append_mcp_startup_log(fmt::format("  after ensure: npm_global_root={} pkg_dir_exists={}", npm_root_text(),
                                       package && installed_package_dir(*package).has_value()));

    ProgramLine line;
    if (auto resolved = resolve_npm_package_bin(program, arguments)) {
        append_mcp_startup_log(
            fmt::format("  RESOLVED direct: prog={} args={}", resolved->program, quoted_list(resolved->arguments)));
        line = std::move(*resolved);
    } else if (!is_runner_program(program)) {
        // Not a package runner: the program itself serves ("node server.js", "uvx …", a binary); a
        // missing one fails the start instead of becoming an npx run without the user's command.
        line = {program, std::move(arguments)};
    } else {
        append_mcp_startup_log(fmt::format("  FALLBACK to npx (resolve failed) for {}", shown));
        auto npx = TRY(find_npx_cli_js());
        line = {"node", {npx.string(), "--yes"}};
        for (const auto& argument : drop_yes_flags(arguments))
            line.arguments.push_back(argument);
    }

    // node, npx or npm by name: the user's own Node wherever its manager keeps it, with its folder
    // first on the server's PATH.
    SpawnOptions node;
    node.argv.push_back(line.program);
    for (auto& argument : line.arguments)
        node.argv.push_back(std::move(argument));
    tools::use_node_program(node, tools::tools_folder());
    std::optional<std::string> path;
    if (const auto set = node.set_environment.find("PATH"); set != node.set_environment.end())
        path = set->second;
    auto process = std::make_shared<Watched>();
    Descriptor errors;
    // Leading its own group, so a stop ends what it started too.
    auto started = spawn_watched(node.argv, path, *process, errors);
    if (!started)
        return fail(fmt::format("启动失败: {}", started.error().text));
    const pid_t pid = *started;
    if (pid == 0)
        return fail("启动失败: 程序正在退出");
    if (pid < 0)
        return fail("无法获取 PID");
    const auto id = static_cast<std::uint32_t>(pid);
    {
        std::lock_guard lock(watched_mutex);
        watched.insert_or_assign(pid, process);
    }
    // Counted, so the exit waits for the record of the end before it tears down what that reads.
    const bool watching = program_threads::start(fmt::format("mcp watcher {} (PID {})", server_id, pid),
                                                 [server_id, pid, id, process, errors = std::move(errors),
                                                  on_end = std::move(on_end)]() mutable {
        watch_until_end(pid, std::move(errors), *process);
        child_groups::leave(pid);
        {
            std::lock_guard lock(watched_mutex);
            if (auto found = watched.find(pid); found != watched.end() && found->second == process)
                watched.erase(found);
        }
        (void)take_identity(server_id, id);
        if (McpProcessTable::shared().erase_if_holds(server_id, id) && on_end) {
            std::unique_lock lock(process->mutex);
            auto how = end_text(*process);
            lock.unlock();
            on_end(server_id, id, how);
        }
    });
    if (!watching) {
        child_groups::signal_tree(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_groups::leave(pid);
        std::lock_guard lock(watched_mutex);
        watched.erase(pid);
        return fail("启动失败: 程序正在退出");
    }

    std::unique_lock lock(process->mutex);
    if (process->ended_signal.wait_for(lock, mcp_start_window, [&] { return process->ended; }))
        return fail("启动失败: " + end_text(*process));
    // Recorded while the watch cannot mark the end, so an end from now on finds the record.
    const auto identity = platform::read_process_identity(pid);
    McpProcessTable::shared().insert(server_id, id);
    if (identity)
        remember_identity(server_id, id, *identity);
    return StartedProcess{id, false};
}

bool kill_process_by_pid(const std::string& server_id, std::uint32_t pid)
{
    // Judged before its input closes: a server that ends at the end of its input may be gone by
    // the time the group is signalled, and still was the running process this stop ended.
    const auto identity = take_identity(server_id, pid);
    const bool running = identity && platform::is_same_process(static_cast<pid_t>(pid), *identity);
    {
        std::lock_guard lock(watched_mutex);
        if (auto found = watched.find(static_cast<pid_t>(pid)); found != watched.end()) {
            std::lock_guard input_lock(found->second->mutex);
            found->second->input.reset();
        }
    }
    // A server of this run is the root of a recorded tree, which ends whole; one an earlier run
    // left (found by its identity) by its group.
    if (running && !child_groups::end_groups({static_cast<pid_t>(pid)}, std::chrono::milliseconds(2000)))
        (void)platform::stop_process_group(static_cast<pid_t>(pid), *identity);
    return running;
}

void forget_ended_mcp_processes(const db::Database& database)
{
    auto rows = db::list_mcp_servers(database);
    if (!rows)
        return;
    std::lock_guard lock(identities_mutex);
    const json identities = read_identities();
    json kept = json::object();
    for (const auto& [server_id, record] : identities.items()) {
        const auto pid = record.is_object() && record.contains("pid") && record["pid"].is_number_unsigned()
                             ? record["pid"].get<std::uint32_t>()
                             : 0;
        if (auto identity = recorded_identity(record, pid);
            identity && pid != 0 && platform::is_same_process(static_cast<pid_t>(pid), *identity))
            kept[server_id] = record;
    }
    for (const auto& row : *rows) {
        if (!row.pid && !row.running)
            continue;
        const auto record = row.pid ? kept.find(row.id) : kept.end();
        if (record != kept.end() && (*record)["pid"] == *row.pid)
            continue;
        (void)(row.pid ? db::clear_mcp_server_process(database, row.id, *row.pid)
                       : db::clear_mcp_server_process(database, row.id));
    }
    if (kept.size() != identities.size())
        write_identities(kept);
}

}  // namespace orvane::mcp
