#include "orchestrator/agent_chat.h"

#include "core/events.h"
#include "core/json.h"
#include "core/process/child_process.h"
#include "core/process/descriptor.h"
#include "core/task_runtime.h"
#include "core/text/system_error_text.h"
#include "core/text/utf8.h"
#include "platform/paths.h"
#include "tools/detection/tool_programs.h"
#include "tools/npm/tools_folder.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <thread>
#include <unistd.h>

namespace orvane::orchestrator {

namespace {

constexpr auto start_settle_delay = std::chrono::milliseconds(800);
constexpr int idle_reply_timeout_ms = 3000;
constexpr std::size_t read_chunk = 4096;
// What of an agent's standard error a start that ends at once shows, and how long it waits for it.
constexpr std::size_t error_head_limit = 400;
constexpr auto error_end_wait = std::chrono::milliseconds(500);

struct AgentChatSession {
    std::string tool_id;
    std::string tool_name;
    std::string cwd;
    pid_t pid = 0;                      // the leader of the agent's process group
    std::mutex child_mutex;
    std::optional<ChildProcess> child;  // guarded by child_mutex; emptied by a stop
    std::mutex stdin_mutex;             // one whole message after the other
    std::mutex running_mutex;
    bool running = true;                // guarded by running_mutex
    // The readers' own copies of the output pipes, so a stop that closes the child's never pulls a
    // descriptor from under a read in progress; closed when the last holder lets the session go.
    Descriptor stdout_fd;
    Descriptor stderr_fd;
    std::mutex error_mutex;
    std::condition_variable error_ended_signal;
    std::string error_head;  // the first bytes of its standard error; guarded by error_mutex
    bool error_ended = false;  // guarded by error_mutex
};

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<AgentChatSession>>& registry()
{
    // Never destroyed: a chat still running at exit may look itself up.
    static auto& sessions = *new std::map<std::string, std::shared_ptr<AgentChatSession>>;  // guarded by registry_mutex
    return sessions;
}

std::shared_ptr<AgentChatSession> find_session(const std::string& id)
{
    std::lock_guard lock(registry_mutex);
    const auto found = registry().find(id);
    return found == registry().end() ? nullptr : found->second;
}

std::shared_ptr<AgentChatSession> take_session(const std::string& id)
{
    std::lock_guard lock(registry_mutex);
    const auto found = registry().find(id);
    if (found == registry().end())
        return nullptr;
    auto session = std::move(found->second);
    registry().erase(found);
    return session;
}

void send_status(const std::string& session_id, const std::string& tool_id, const char* status, const std::string& message)
{
    emit_json_event("agent_chat_status", json{{"session_id", session_id}, {"tool_id", tool_id}, {"status", status}, {"message", message}});
}

// Waits up to `timeout_ms` for bytes: the count read, 0 at the end, -1 on a time-out, -2 on an error.
ssize_t read_with_timeout(int fd, char* buffer, std::size_t size, int timeout_ms)
{
    pollfd ready{fd, POLLIN, 0};
    for (;;) {
        const int polled = ::poll(&ready, 1, timeout_ms);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return -2;
        if (polled == 0)
            return -1;
        break;
    }
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 ? -2 : got;
    }
}

void output_reader(std::string session_id, std::string tool_id)
{
    char buffer[read_chunk];
    std::string reply;
    Utf8ChunkDecoder decoder;
    for (;;) {
        const auto session = find_session(session_id);
        if (!session)
            break;
        const ssize_t got = read_with_timeout(session->stdout_fd.get(), buffer, sizeof buffer, idle_reply_timeout_ms);
        if (got == -1) {
            if (!reply.empty()) {
                emit_json_event("agent_chat_done", json{{"session_id", session_id}, {"full_text", reply}, {"tool_id", tool_id}});
                reply.clear();
            }
            continue;
        }
        if (got > 0) {
            const std::string token = decoder.take(std::string_view(buffer, std::size_t(got)));
            if (!token.empty()) {
                emit_json_event("agent_chat_token", json{{"session_id", session_id}, {"token", token}, {"tool_id", tool_id}});
                reply += token;
            }
            continue;
        }
        reply += decoder.finish();
        if (!reply.empty())
            emit_json_event("agent_chat_done", json{{"session_id", session_id}, {"full_text", reply}, {"tool_id", tool_id}});
        send_status(session_id, tool_id, "stopped", "Agent 进程已退出");
        {
            std::lock_guard running(session->running_mutex);
            session->running = false;
        }
        if (auto ended = take_session(session_id)) {
            std::lock_guard child(ended->child_mutex);
            if (ended->child)
                ended->child->kill_tree(std::chrono::milliseconds(500));  // reaps it, and what it left behind
            ended->child.reset();
        }
        break;
    }
    spdlog::info("[agent_chat] stdout reader exited for session {}", session_id);
}

void error_reader(std::shared_ptr<AgentChatSession> session, std::string tool_id)
{
    char buffer[read_chunk];
    for (;;) {
        const ssize_t got = read_with_timeout(session->stderr_fd.get(), buffer, sizeof buffer, -1);
        if (got <= 0) {
            std::lock_guard lock(session->error_mutex);
            session->error_ended = true;
            session->error_ended_signal.notify_all();
            return;
        }
        {
            std::lock_guard lock(session->error_mutex);
            if (session->error_head.size() < error_head_limit)
                session->error_head.append(buffer, std::min(std::size_t(got), error_head_limit - session->error_head.size()));
        }
        if (spdlog::should_log(spdlog::level::debug)) {
            const std::string text = lossy_utf8(std::string_view(buffer, std::size_t(got)));
            spdlog::debug("[agent_chat:{}] stderr: {}", tool_id, text);
        }
    }
}

// "启动 Agent 失败: Agent 进程已退出", then ": " and the first paragraph of its standard error (a
// backtrace usually follows a blank line) on one line.
std::string early_exit_text(AgentChatSession& session)
{
    std::unique_lock lock(session.error_mutex);
    session.error_ended_signal.wait_for(lock, error_end_wait, [&] { return session.error_ended; });
    std::string line;
    bool line_empty = true;
    for (char c : lossy_utf8(utf8_cut(session.error_head, error_head_limit))) {
        if (c == '\r')
            continue;
        if (c != '\n') {
            line += c;
            line_empty = line_empty && (c == ' ' || c == '\t');
            continue;
        }
        if (line_empty && !line.empty())
            break;
        if (!line.empty() && !line.ends_with(" | "))
            line += " | ";
        line_empty = true;
    }
    while (line.ends_with(" | ") || line.ends_with(' '))
        line.erase(line.size() - (line.ends_with(" | ") ? 3 : 1));
    return line.empty() ? "启动 Agent 失败: Agent 进程已退出" : "启动 Agent 失败: Agent 进程已退出: " + line;
}

std::string message_start(std::string_view message)
{
    return std::string(utf8_cut(message, 100));
}

}  // namespace

std::optional<AgentCli> agent_cli_for_tool(std::string_view tool_id)
{
    static constexpr std::tuple<std::string_view, std::string_view, std::string_view> agents[] = {
        {"claude-code", "claude", "Claude Code"}, {"codex", "codex", "Codex CLI"},       {"gemini-cli", "gemini", "Gemini CLI"},
        {"opencode", "opencode", "OpenCode"},     {"openclaw", "openclaw", "OpenClaw"}, {"rederi-agent", "rederi", "Rederi Agent"},
    };
    for (const auto& [id, executable, name] : agents)
        if (id == tool_id)
            return AgentCli{std::string(executable), std::string(name)};
    return std::nullopt;
}

std::string unix_millis_string()
{
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return millis < 0 ? "0" : std::to_string(millis);
}

Result<bool> agent_chat_check(const std::string& tool_id)
{
    const auto agent = agent_cli_for_tool(tool_id);
    if (!agent)
        return fail(fmt::format("不支持的 Agent: {}", tool_id));
    return bool(tools::find_tool_program(tools::tools_folder(), agent->executable));
}

Result<std::string> agent_chat_start(const std::string& tool_id, const std::optional<std::string>& cwd)
{
    const auto agent = agent_cli_for_tool(tool_id);
    if (!agent)
        return fail(fmt::format("不支持的 Agent: {}", tool_id));
    const auto program = tools::find_tool_program(tools::tools_folder(), agent->executable);
    if (!program)
        return fail(fmt::format("{} 未安装或不在 PATH 中", agent->executable));
    const std::string home = lossy_utf8(platform::home_dir().string());
    const std::string folder = cwd && !cwd->empty() ? *cwd : !home.empty() ? home : std::string(1, '.');
    std::string session_id = fmt::format("agent_{}_{}", tool_id, unix_millis_string());
    {
        // Two starts in one millisecond still get distinct sessions.
        std::lock_guard lock(registry_mutex);
        for (int n = 2; registry().contains(session_id); ++n)
            session_id = fmt::format("agent_{}_{}_{}", tool_id, unix_millis_string(), n);
    }

    SpawnOptions options;
    options.argv = {program->string()};
    options.working_directory = folder;
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    options.new_process_group = true;
    auto child = ChildProcess::spawn(options);
    if (!child)
        return fail(fmt::format("启动 Agent 失败: {}", child.error().detail.empty() ? child.error().text : child.error().detail));

    auto session = std::make_shared<AgentChatSession>();
    session->tool_id = tool_id;
    session->tool_name = agent->display_name;
    session->cwd = folder;
    session->pid = child->pid();
    session->stdout_fd = Descriptor(::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 0));
    session->stderr_fd = Descriptor(::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0));
    if (!session->stdout_fd || !session->stderr_fd)
        return fail(fmt::format("启动 Agent 失败: {}", system_error_text(errno)));
    session->child.emplace(std::move(*child));
    {
        std::lock_guard lock(registry_mutex);
        registry()[session_id] = session;
    }
    TaskRuntime::shared().spawn("agent chat stderr", [session, tool_id](const CancelToken&) -> Result<> {
        error_reader(session, tool_id);
        return {};
    });
    TaskRuntime::shared().spawn("agent chat stdout", [session_id, tool_id](const CancelToken&) -> Result<> {
        output_reader(session_id, tool_id);
        return {};
    });
    std::this_thread::sleep_for(start_settle_delay);
    // An agent that ended at once (one that needs a terminal, say) is a failed start, not a
    // running session.
    bool running;
    {
        std::lock_guard lock(session->running_mutex);
        running = session->running;
    }
    if (!running)
        return fail(early_exit_text(*session));
    send_status(session_id, tool_id, "running", fmt::format("{} 已启动 (工作目录: {})", agent->display_name, folder));
    spdlog::info("[agent_chat] started session {} for {} in {}", session_id, tool_id, folder);
    return session_id;
}

Result<> agent_chat_send(const std::string& session_id, const std::string& message)
{
    const auto session = find_session(session_id);
    if (!session)
        return fail("Agent 会话不存在或已关闭");
    {
        std::lock_guard running(session->running_mutex);
        if (!session->running)
            return fail("Agent 进程已退出");
    }
    std::lock_guard input(session->stdin_mutex);
    std::lock_guard child(session->child_mutex);
    if (!session->child)
        return fail("Agent 进程已退出");
    if (auto written = session->child->write_stdin(message + "\n"); !written)
        return fail(fmt::format("写入 stdin 失败: {}", written.error().detail.empty() ? written.error().text : written.error().detail));
    spdlog::info("[agent_chat:{}] sent: {}", session->tool_id, message_start(message));
    return {};
}

void agent_chat_stop(const std::string& session_id)
{
    const auto session = take_session(session_id);
    if (!session)
        return;
    // Whoever took the session from the registry ends it, and nobody has reaped the process yet, so
    // the group id is still the agent's. Killing it first also frees a send blocked on a full pipe.
    ::kill(-session->pid, SIGKILL);
    std::lock_guard running(session->running_mutex);
    session->running = false;
    std::lock_guard child(session->child_mutex);
    if (session->child) {
        session->child->kill_tree(std::chrono::milliseconds(0));
        session->child.reset();
    }
    send_status(session_id, session->tool_id, "stopped", "已手动停止");
    spdlog::info("[agent_chat] stopped session {}", session_id);
}

ordered_json agent_chat_list()
{
    ordered_json entries = ordered_json::array();
    std::lock_guard lock(registry_mutex);
    for (const auto& [id, session] : registry())
        entries.push_back(ordered_json{{"session_id", id}, {"tool_id", session->tool_id}, {"tool_name", session->tool_name}, {"cwd", session->cwd}});
    return entries;
}

}  // namespace orvane::orchestrator
