#include "mcp/server_process.h"

#include "core/files/atomic_write.h"
#include "core/json.h"
#include "mcp/launch.h"
#include "mcp/startup_log.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "tools/npm/npm_location.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace orvane::mcp {

namespace {

std::mutex table_mutex;
std::map<std::string, std::uint32_t> table;  // guarded by table_mutex

// The identities of started processes: {"<server id>": {"pid", "start_time", "executable",
// "command_line"}}.
std::mutex identities_mutex;  // held for each read-modify-write of the file

fs::path identities_path()
{
    return platform::app_data_dir() / "mcp_processes.json";
}

json read_identities()
{
    std::ifstream file(identities_path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto parsed = parse_json(text);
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

// The identity recorded for the server's process `pid`, removed from the file.
std::optional<platform::ProcessIdentity> take_identity(const std::string& server_id, std::uint32_t pid)
{
    std::lock_guard lock(identities_mutex);
    json identities = read_identities();
    auto found = identities.find(server_id);
    if (found == identities.end())
        return std::nullopt;
    std::optional<platform::ProcessIdentity> identity;
    const json& record = *found;
    if (record.is_object() && record.contains("pid") && record["pid"] == pid && record.contains("start_time") &&
        record["start_time"].is_number_unsigned() && record.contains("executable") && record["executable"].is_string()) {
        platform::ProcessIdentity known{record["start_time"].get<std::uint64_t>(), record["executable"].get<std::string>(), {}};
        identity = std::move(known);
        identities.erase(found);
        write_identities(identities);
    }
    return identity;
}

// Starts `argv` on its own: leading a process group of its own, /dev/null for every standard
// stream (never a closed descriptor it could die writing to), the program's environment and
// folder. A background thread reaps it whenever it ends, so it never lingers as a zombie.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const auto& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail(std::strerror(error));
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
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

// The folder the log line tests: "@scope/rest" split at its first "/", any other name whole.
fs::path logged_package_dir(const std::string& package)
{
    const fs::path global = npm_global_folder();
    if (package.starts_with("@"))
        if (auto slash = package.find('/'); slash != std::string::npos)
            return global / package.substr(0, slash) / package.substr(slash + 1);
    return global / package;
}

}  // namespace

McpProcessTable& McpProcessTable::shared()
{
    static McpProcessTable instance;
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

Result<std::uint32_t> launch_mcp_server_process(const std::string& server_id, const std::string& command,
                                                const std::vector<std::string>& arguments)
{
    const auto package = npm_package_from_args(arguments);
    const std::string shown = package.value_or(command);
    append_mcp_startup_log(fmt::format("start {}: pkg={} cmd={}", server_id, shown, command));
    if (package)
        ensure_npm_package(*package);
    std::error_code ignored;
    append_mcp_startup_log(fmt::format("  after ensure: npm_global_root={} pkg_dir_exists={}", npm_root_text(),
                                       fs::exists(logged_package_dir(shown), ignored)));

    ProgramLine line;
    if (auto resolved = resolve_npm_package_bin(command, arguments)) {
        append_mcp_startup_log(
            fmt::format("  RESOLVED direct: prog={} args={}", resolved->program, quoted_list(resolved->arguments)));
        line = std::move(*resolved);
    } else {
        append_mcp_startup_log(fmt::format("  FALLBACK to npx (resolve failed) for {}", shown));
        auto npx = TRY(find_npx_cli_js());
        line = {"node", {npx.string(), "--yes"}};
        for (const auto& argument : drop_yes_flags(arguments))
            line.arguments.push_back(argument);
    }

    std::vector<std::string> argv{line.program};
    for (auto& argument : line.arguments)
        argv.push_back(std::move(argument));
    // Leading its own group, so a stop ends what it started too.
    auto started = spawn_detached(argv);
    if (!started)
        return fail(fmt::format("启动失败: {}", started.error().text));
    const pid_t pid = *started;
    if (pid <= 0)
        return fail("无法获取 PID");
    const auto identity = platform::read_process_identity(pid);
    McpProcessTable::shared().insert(server_id, static_cast<std::uint32_t>(pid));
    if (identity)
        remember_identity(server_id, static_cast<std::uint32_t>(pid), *identity);
    return static_cast<std::uint32_t>(pid);
}

bool kill_process_by_pid(const std::string& server_id, std::uint32_t pid)
{
    auto identity = take_identity(server_id, pid);
    if (!identity)
        return false;
    return platform::stop_process_group(static_cast<pid_t>(pid), *identity);
}

}  // namespace orvane::mcp
