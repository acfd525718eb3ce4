// Snippets answered at their end and sandbox runs streamed line by line: scripts in private folders,
// both output streams read together, every run bounded in time and its process group ended.
#include "workspace/code_runs.h"

#include "core/events.h"
#include "core/files/in_place_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/process/descriptor.h"
#include "core/text/system_error_text.h"
#include "core/text/text_trim.h"
#include "core/text/utf8.h"
#include "core/time_id.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "platform/process_limit.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::workspace {

namespace fs = std::filesystem;

namespace {

constexpr const char* shell_program = "/bin/sh";
constexpr std::size_t snippet_capture_limit = 8 * 1024 * 1024;
constexpr std::size_t sandbox_line_limit = 64 * 1024;
// How long a run's output is read once the script has ended or timed out, for what a child that
// left the script's group still writes.
constexpr auto sandbox_drain_limit = std::chrono::seconds(2);
constexpr std::uint64_t longest_timeout_seconds = 24 * 3600;
// Processes a snippet and what it starts may run at once: a fork loop stops there.
constexpr unsigned snippet_max_processes = 256;

// The interpreter of a language: the first of `names` on PATH.
std::optional<std::string> interpreter(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (auto found = platform::find_on_path(name))
            return found->string();
    return std::nullopt;
}

// Replaces the script at `path` (owner-only, never through a symbolic link standing there). The
// code run before in the folder may have left a pipe or device at the name: refused, not waited on.
Result<> write_script(const fs::path& path, std::string_view code)
{
    auto file = open_regular_file_for_writing(path, WriteOpen::Replace, 0600, Links::Refuse);
    if (!file)
        return fail(file_error_text(file.error()), path.string());
    if (const int error = replace_file_content(file->get(), code); error != 0)
        return fail(system_error_text(error), path.string());
    if (::close(file->release()) != 0)
        return fail(system_error_text(errno), path.string());
    return {};
}

std::string trimmed_output(const std::string& bytes, std::uint64_t carried)
{
    std::string text(trim_white_space(lossy_utf8(bytes)));
    if (carried > bytes.size())
        text += "\n…(输出过长，已截断)";
    return text;
}

}  // namespace

std::string execute_code(std::string_view language, std::string_view code, std::uint64_t timeout_seconds,
                         const std::optional<std::string>& stdin_input)
{
    const auto failed = [](std::string_view text) { return fmt::format("❌ 执行失败: {}", text); };
    const bool python = language == "python";
    if (!python && language != "shell")
        return failed(fmt::format("Unsupported language: {}", language));

    auto script = platform::create_private_temp_file(python ? "orvane_py_" : "orvane_sh_", python ? ".py" : ".sh");
    if (!script)
        return failed(fmt::format("无法写入临时文件: {}", script.error().text));
    struct RemoveScript {
        fs::path path;
        ~RemoveScript()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove_script{*script};
    if (auto written = write_script(*script, code); !written)
        return failed(fmt::format("无法写入临时文件: {}", written.error().text));

    const char* program = python ? "python3" : "sh";
    const auto executable = python ? interpreter({"python3", "python"}) : std::optional<std::string>(shell_program);
    if (!executable)
        return failed(fmt::format("无法启动进程 {}: {}", program, system_error_text(ENOENT)));
    const auto limit = platform::ProcessLimit::create(snippet_max_processes);
    SpawnOptions spawn;
    spawn.argv = limit.wrap(python ? std::vector<std::string>{*executable, "-X", "utf8", script->string()}
                                   : std::vector<std::string>{*executable, script->string()});
    RunOptions run;
    run.timeout = std::chrono::seconds(std::clamp<std::uint64_t>(timeout_seconds, 1, longest_timeout_seconds));
    run.capture_limit = snippet_capture_limit;
    if (python)
        run.stdin_text = stdin_input.value_or("") + "\n";  // a shell script reads /dev/null
    // Both streams are read together, so a script that writes much to stderr cannot stall on a
    // full pipe; the time-out, or the script's own end, ends its whole process group, and the limit
    // ends whatever left that group.
    run.end_group_when_done = true;
    auto ran = run_captured(std::move(spawn), run);
    limit.end_members();
    if (!ran)
        return failed(fmt::format("无法启动进程 {}: {}", program, ran.error().text));
    if (ran->timed_out)
        return failed("❌ 执行超时（超过指定时间）");

    std::string answer = trimmed_output(ran->stdout_text, ran->stdout_size);
    if (const auto errors = trimmed_output(ran->stderr_text, ran->stderr_size); !errors.empty())
        answer += (answer.empty() ? "" : "\n") + std::string("STDERR:\n") + errors;
    return answer.empty() ? "(无输出)" : answer;
}

namespace {

struct SandboxSession {
    std::string dir;
    std::mutex mutex;
    pid_t running = 0;     // guarded by mutex: the group of the latest run until it is reaped, else 0
    bool stopped = false;  // guarded by mutex: the latest run was ended by stop, clean-up or time-out
};

std::mutex sandboxes_mutex;
std::map<std::string, std::shared_ptr<SandboxSession>, std::less<>> sandboxes;  // guarded by sandboxes_mutex

std::shared_ptr<SandboxSession> find_sandbox(std::string_view id)
{
    std::lock_guard lock(sandboxes_mutex);
    const auto found = sandboxes.find(id);
    return found == sandboxes.end() ? nullptr : found->second;
}

// Ends the session's running group, if any. The run clears `running` only after the exit was seen
// and before it reaps, so the group id cannot have been reused here.
void end_run(SandboxSession& session)
{
    std::lock_guard lock(session.mutex);
    if (session.running > 0) {
        session.stopped = true;
        kill(-session.running, SIGKILL);
    }
}

// Splits one stream into lines as they arrive and sends each as "sandbox_output".
class LineStream {
public:
    LineStream(const char* name, int fd) : m_name(name), m_fd(fd) {}
    int fd() const { return m_fd; }
    bool open() const { return m_open; }

    void take(std::string_view session_id, std::string_view bytes)
    {
        m_pending += bytes;
        std::size_t start = 0;
        for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1)
            send(session_id, std::string_view(m_pending).substr(start, end - start));
        m_pending.erase(0, start);
        // A line without an end is bounded: its first part goes out at a character boundary.
        while (m_pending.size() > sandbox_line_limit) {
            std::size_t cut = sandbox_line_limit;
            while (cut > sandbox_line_limit - 3 && (static_cast<unsigned char>(m_pending[cut]) & 0xc0) == 0x80)
                --cut;
            send(session_id, std::string_view(m_pending).substr(0, cut));
            m_pending.erase(0, cut);
        }
    }
    void finish(std::string_view session_id)
    {
        if (!m_pending.empty())
            send(session_id, m_pending);
        m_pending.clear();
        m_open = false;
    }

private:
    void send(std::string_view session_id, std::string_view line)
    {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        emit_json_event("sandbox_output", {{"session_id", session_id}, {"stream", m_name}, {"text", lossy_utf8(line)}});
    }

    const char* m_name;
    int m_fd;
    std::string m_pending;
    bool m_open = true;
};

void send_timeout_notice(std::string_view session_id, std::chrono::seconds timeout)
{
    emit_json_event("sandbox_output", {{"session_id", session_id},
                                       {"stream", "system"},
                                       {"text", fmt::format("[超时] 执行超时 ({}s)，已终止", timeout.count())}});
}

}  // namespace

Result<std::string> create_sandbox_session()
{
    const std::string id = fmt::format("sandbox_{}", unique_unix_millis());
    auto folder = platform::create_private_temp_folder(id + "_");
    if (!folder)
        return fail(fmt::format("创建沙箱目录失败: {}", folder.error().text), folder.error().detail);
    auto session = std::make_shared<SandboxSession>();
    session->dir = folder->string();
    std::lock_guard lock(sandboxes_mutex);
    sandboxes[id] = std::move(session);
    return id;
}

Result<SandboxInfo> get_sandbox_info(std::string_view session_id)
{
    const auto session = find_sandbox(session_id);
    if (!session)
        return fail("沙箱会话不存在");
    SandboxInfo info{std::string(session_id), session->dir, {}};
    std::error_code error;
    for (fs::directory_iterator entry(session->dir, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code entry_error;
        const auto status = entry->symlink_status(entry_error);
        if (entry_error)
            continue;
        SandboxFile file{lossy_utf8(entry->path().filename().native()), 0, fs::is_directory(status), "-"};
        if (fs::is_regular_file(status))
            file.size = entry->file_size(entry_error);
        if (const auto time = entry->last_write_time(entry_error); !entry_error)
            file.modified = fmt::format("{:%Y-%m-%d %H:%M:%S}",
                                        fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time))));
        info.files.push_back(std::move(file));
    }
    return info;
}

std::vector<std::pair<std::string, std::string>> list_sandbox_sessions()
{
    std::lock_guard lock(sandboxes_mutex);
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [id, session] : sandboxes)
        list.emplace_back(id, session->dir);
    return list;
}

Result<> execute_sandbox_code(std::string_view session_id, std::string_view code, std::string_view language,
                              std::chrono::seconds timeout)
{
    const auto session = find_sandbox(session_id);
    if (!session)
        return fail("沙箱会话不存在");
    struct Language {
        std::string_view name, script;
        std::initializer_list<const char*> programs;
    };
    static const Language languages[] = {
        {"python", "main.py", {"python3", "python"}}, {"javascript", "main.js", {"node"}}, {"shell", "main.sh", {shell_program}}};
    const auto* chosen = std::ranges::find(languages, language, &Language::name);
    if (chosen == std::end(languages))
        return fail(fmt::format("不支持的语言: {}", language));

    const fs::path script = fs::path(session->dir) / chosen->script;
    if (auto written = write_script(script, code); !written)
        return fail(fmt::format("写入脚本失败: {}", written.error().text), written.error().detail);
    emit_json_event("sandbox_info", {{"script", chosen->script}, {"session_id", session_id}});

    // node is the user's own wherever its manager keeps it, its folder first on the script's PATH.
    SpawnOptions spawn;
    spawn.argv = {*chosen->programs.begin()};
    tools::use_node_program(spawn, tools::tools_folder());
    const auto program = spawn.argv.front().find('/') != std::string::npos ? std::optional(spawn.argv.front())
                                                                            : interpreter(chosen->programs);
    if (!program)
        return fail(fmt::format("启动进程失败: {} 未安装或不在 PATH 中", *chosen->programs.begin()));
    // The same bound as a snippet's: a fork loop in the script stops at the limit, and whatever left
    // the script's group is ended with the run.
    const auto limit = platform::ProcessLimit::create(snippet_max_processes);
    spawn.argv = limit.wrap({*program, script.string()});
    spawn.working_directory = fs::path(session->dir);
    spawn.stdin_mode = Stdio::Null;
    auto child = ChildProcess::spawn(spawn);
    if (!child)
        return fail(fmt::format("启动进程失败: {}", child.error().text), child.error().detail);
    {
        std::lock_guard lock(session->mutex);
        session->running = child->pid();
        session->stopped = false;
    }

    // Both streams are read in one loop, so neither can fill up while the other is read; the same
    // loop ends the run at its deadline, and once the script itself has ended it ends what the
    // script left running in its group (the leader, not reaped yet, keeps the group id its own).
    // What still holds the output after either (a child that left the group) gets 2 s.
    LineStream streams[2] = {{"stdout", child->stdout_fd()}, {"stderr", child->stderr_fd()}};
    const Descriptor exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::chrono::steady_clock::time_point> drain_until;
    bool ended = false;
    while (streams[0].open() || streams[1].open()) {
        if (!ended && child->has_ended()) {
            ended = true;
            ::kill(-child->pid(), SIGKILL);
            if (!drain_until)
                drain_until = std::chrono::steady_clock::now() + sandbox_drain_limit;
        }
        pollfd fds[3];
        LineStream* polled[2];
        nfds_t count = 0;
        for (auto& stream : streams)
            if (stream.open()) {
                fds[count] = {stream.fd(), POLLIN, 0};
                polled[count++] = &stream;
            }
        const nfds_t streams_polled = count;
        if (!ended && exit_watch)
            fds[count++] = {exit_watch.get(), POLLIN, 0};
        const auto now = std::chrono::steady_clock::now();
        const auto until = drain_until ? *drain_until : deadline;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (!ended && !exit_watch)
            left = std::min(left, std::chrono::milliseconds(50));  // no exit watch: look every 50 ms
        const int ready = poll(fds, count, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            const auto later = std::chrono::steady_clock::now();
            if (drain_until && later >= *drain_until)
                break;
            if (!drain_until && later >= deadline) {
                end_run(*session);
                send_timeout_notice(session_id, timeout);
                drain_until = later + sandbox_drain_limit;
            }
            continue;
        }
        for (nfds_t i = 0; i < streams_polled; ++i) {
            if (!fds[i].revents)
                continue;
            char buffer[8192];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                polled[i]->take(session_id, std::string_view(buffer, static_cast<std::size_t>(got)));
            else if (got == 0 || errno != EINTR)
                polled[i]->finish(session_id);
        }
    }
    for (auto& stream : streams)
        if (stream.open())
            stream.finish(session_id);

    // The exit is awaited without reaping, so stop and clean-up can still reach the group meanwhile.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    bool stopped = false;
    {
        std::lock_guard lock(session->mutex);
        stopped = session->stopped;
        if (session->running == child->pid())
            session->running = 0;
    }
    const auto status = child->wait();
    limit.end_members();
    const bool still_registered = find_sandbox(session_id) == session;
    // Ended by stop or time-out: 1; removed by clean-up: 0; killed by another signal: 128 + signal.
    const int exit_code = !still_registered ? 0 : stopped ? 1 : status.signal ? 128 + status.signal : status.code;
    emit_json_event("sandbox_done", {{"exit_code", exit_code}, {"session_id", session_id}});
    return {};
}

void stop_sandbox(std::string_view session_id)
{
    if (const auto session = find_sandbox(session_id))
        end_run(*session);
}

void cleanup_sandbox(std::string_view session_id)
{
    std::shared_ptr<SandboxSession> session;
    {
        std::lock_guard lock(sandboxes_mutex);
        const auto found = sandboxes.find(session_id);
        if (found == sandboxes.end())
            return;
        session = std::move(found->second);
        sandboxes.erase(found);
    }
    end_run(*session);
    std::error_code ignored;
    fs::remove_all(session->dir, ignored);
}

void cleanup_all_sandboxes()
{
    std::vector<std::string> ids;
    {
        std::lock_guard lock(sandboxes_mutex);
        for (const auto& [id, session] : sandboxes)
            ids.push_back(id);
    }
    for (const auto& id : ids)
        cleanup_sandbox(id);
}

}  // namespace orvane::workspace
