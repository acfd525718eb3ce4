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

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <thread>
#include <unistd.h>

namespace orvane::orchestrator {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto start_settle_delay = milliseconds(800);
constexpr auto idle_reply_timeout = milliseconds(3000);
constexpr auto token_join_period = milliseconds(50);
constexpr std::size_t read_chunk = 4096;
// What of an agent's standard error is kept (a run's session id is found in it too), and how much
// of it a failure shows.
constexpr std::size_t error_head_limit = 16u << 10;
constexpr std::size_t error_lines_shown = 5;
constexpr std::size_t error_text_limit = 500;
constexpr auto error_end_wait = milliseconds(500);
// After a run's output ended, how long it has to exit before what is left of its group is ended.
constexpr auto run_exit_wait = std::chrono::seconds(5);
// The longest line of an event stream a CLI prints (OpenCode's).
constexpr std::size_t max_event_line_bytes = 8u << 20;
constexpr std::string_view reply_cut_note = "\n…（输出超过 8 MiB，其余部分未显示）";

// How a CLI is driven: once per message in its non-interactive form, or as one agent for the
// session that reads each message as a line.
enum class Drive { PerMessage, Lines };
// What a run prints on its standard output: the reply itself, or OpenCode's JSON events.
enum class Output { Text, OpenCodeEvents };

// One child of a session: the run for one message, or the line-driven agent.
//   Running ──output ends──▶ Finishing (waits for the exit) ──▶ Ended
// A stop raises `stop` (a write waiting on the child ends) and kills the group; `abandoned` says
// that nothing is told of its end.
struct Run {
    std::mutex mutex;                   // the child: writes to it and its reaping
    std::optional<ChildProcess> child;  // guarded by mutex
    std::mutex group_mutex;
    pid_t group = 0;  // the child's group while it is not reaped; guarded by group_mutex
    // The readers' own copies of the output pipes, so a stop never pulls a descriptor from under a
    // read in progress.
    Descriptor stdout_fd;
    Descriptor stderr_fd;
    CancelToken stop;
    std::atomic<bool> abandoned = false;

    std::mutex error_mutex;
    std::condition_variable error_ended_signal;
    std::string error_head;    // the first bytes of its standard error; guarded by error_mutex
    // Its last bytes, where a CLI that prints a banner or a transcript first (Codex) says why it
    // failed; the whole of a short standard error. Guarded by error_mutex.
    std::string error_tail;
    bool error_ended = false;  // guarded by error_mutex
    std::string message;       // the message the run was given; set before it starts

    void signal_group(int signal)
    {
        std::lock_guard lock(group_mutex);
        if (group > 0)
            ::kill(-group, signal);
    }

    // Waits a moment for the child to exit once its output ended, then ends what is left of its
    // group and reaps it.
    ExitStatus finish()
    {
        std::lock_guard lock(mutex);
        if (!child)
            return ExitStatus{};
        for (const auto until = Clock::now() + run_exit_wait; !child->has_ended() && Clock::now() < until;)
            std::this_thread::sleep_for(milliseconds(20));
        {
            // From here on nobody signals the group: its id may be taken again once it is reaped.
            std::lock_guard group_lock(group_mutex);
            group = 0;
        }
        const auto status = child->kill_tree(milliseconds(0));
        child.reset();
        return status;
    }

    std::string error_text()
    {
        std::unique_lock lock(error_mutex);
        error_ended_signal.wait_for(lock, error_end_wait, [&] { return error_ended; });
        return error_head;
    }
    std::string error_tail_text()
    {
        std::unique_lock lock(error_mutex);
        error_ended_signal.wait_for(lock, error_end_wait, [&] { return error_ended; });
        return error_tail;
    }
};

struct AgentChatSession {
    std::string tool_id;
    std::string tool_name;
    std::string cwd;
    std::filesystem::path program;
    Drive drive = Drive::PerMessage;
    std::mutex mutex;
    bool running = true;         // false once stopped, or once a line-driven agent ended; guarded by mutex
    bool busy = false;           // a run for a message is under way; guarded by mutex
    std::string conversation;    // the CLI's id of the conversation once a run began it; guarded by mutex
    std::shared_ptr<Run> run;    // the current run; guarded by mutex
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

void send_done(const std::string& session_id, const std::string& tool_id, const std::string& text)
{
    emit_json_event("agent_chat_done", json{{"session_id", session_id}, {"full_text", text}, {"tool_id", tool_id}});
}

Drive drive_of(std::string_view tool_id)
{
    return tool_id == "claude-code" || tool_id == "codex" || tool_id == "gemini-cli" || tool_id == "opencode" ? Drive::PerMessage
                                                                                                             : Drive::Lines;
}

// A random version-4 UUID, as Claude Code and Gemini CLI take for a conversation of the caller's.
std::string new_uuid()
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

// The arguments of one run for one message (read from its standard input): the first of a
// conversation under `id` (Claude Code and Gemini CLI take one of the caller's; Codex and OpenCode
// choose their own), or a later one that resumes conversation `id`.
std::vector<std::string> run_arguments(std::string_view tool_id, bool resume, const std::string& id)
{
    if (tool_id == "claude-code")
        return {"-p", resume ? "--resume" : "--session-id", id};
    if (tool_id == "gemini-cli")
        return {resume ? "--resume" : "--session-id", id, "-p", ""};
    // The options end before the conversation's id, which only ever is one of the forms below.
    if (tool_id == "codex")
        return resume ? std::vector<std::string>{"exec", "resume", "--skip-git-repo-check", "--", id, "-"}
                      : std::vector<std::string>{"exec", "--skip-git-repo-check", "--color", "never", "-"};
    if (resume)
        return {"run", "--format", "json", "--session", id};
    return {"run", "--format", "json"};
}

// Whether `text` is a UUID as Codex writes one: 8-4-4-4-12 hexadecimal digits.
bool is_uuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// The conversation a run of Codex began: the "session id: {UUID}" line of the header block it
// prints on standard error between two "--------" lines. A line before the block, or of another
// form (a folder name in the header's workdir line may hold line breaks), never counts; a block
// naming two ids names none.
std::optional<std::string> codex_session_id(std::string_view error_text)
{
    constexpr std::string_view separator = "--------";
    constexpr std::string_view label = "session id: ";
    bool in_block = false;
    std::optional<std::string> id;
    for (std::size_t start = 0; start < error_text.size();) {
        auto end = error_text.find('\n', start);
        if (end == std::string_view::npos)
            end = error_text.size();
        std::string_view line = error_text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line == separator) {
            if (in_block)
                return id;
            in_block = true;
            continue;
        }
        if (!in_block || !line.starts_with(label) || !is_uuid(line.substr(label.size())))
            continue;
        const std::string found(line.substr(label.size()));
        if (id && *id != found)
            return std::nullopt;
        id = found;
    }
    return std::nullopt;  // no block, or one that does not end
}

// Whether `text` is an OpenCode session id as OpenCode writes one: "ses_", then letters and digits.
bool is_opencode_session_id(std::string_view text)
{
    constexpr std::string_view prefix = "ses_";
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > 128)
        return false;
    return std::ranges::all_of(text.substr(prefix.size()),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The first lines of a CLI's standard error on one line: up to error_lines_shown of them, up to
// the first blank line after some (a backtrace usually follows one), without colour codes, at
// most error_text_limit bytes.
std::string first_error_lines(std::string_view head)
{
    static const RE2& colour = *new RE2(R"(\x1b\[[0-9;]*[A-Za-z])");
    std::string text = lossy_utf8(head);
    RE2::GlobalReplace(&text, colour, "");
    std::string shown;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size() && lines < error_lines_shown;) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() && !shown.empty())
            break;
        if (line.empty())
            continue;
        shown += (shown.empty() ? "" : " | ") + std::string(line);
        ++lines;
    }
    if (shown.size() > error_text_limit)
        shown = std::string(utf8_cut(shown, error_text_limit)) + "…";
    return shown;
}

// Why a run of Codex failed, from the end of its standard error: every run prints a banner first
// (its approval note, settings and the message it was given), and the reason last, as "ERROR: …"
// lines, after its "Reconnecting... n/m" attempts; one that fails before it starts says
// "Error: …" above a backtrace. Those lines, each once, on one line; without any, the first lines
// after the echoed message (or of the whole). At most error_text_limit bytes.
std::string codex_error_lines(std::string_view tail, std::string_view message)
{
    static const RE2& colour = *new RE2(R"(\x1b\[[0-9;]*[A-Za-z])");
    static const RE2& retrying = *new RE2(R"(^ERROR: Reconnecting\.\.\. \d+/\d+$)");
    std::string text = lossy_utf8(tail);
    RE2::GlobalReplace(&text, colour, "");
    // What the message itself says is no error of Codex's.
    const std::string echoed = "\nuser\n" + lossy_utf8(message);
    if (const auto at = text.rfind(echoed); !message.empty() && at != std::string::npos)
        text.erase(0, at + echoed.size());
    std::vector<std::string> errors;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if ((line.starts_with("ERROR:") || line.starts_with("Error:")) && !RE2::FullMatch(line, retrying) &&
            std::find(errors.begin(), errors.end(), line) == errors.end())
            errors.emplace_back(line);
    }
    if (errors.empty())
        return first_error_lines(text);
    std::string shown;
    for (const auto& line : errors)
        shown += (shown.empty() ? "" : " | ") + line;
    if (shown.size() > error_text_limit)
        shown = std::string(utf8_cut(shown, error_text_limit)) + "…";
    return shown;
}

// Reads what is there within `timeout`: the count read, 0 at the end, -1 for nothing yet, -2 on an
// error.
ssize_t read_with_timeout(int fd, char* buffer, std::size_t size, milliseconds timeout)
{
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
    if (polled < 0 && errno == EINTR)
        return -1;
    if (polled < 0)
        return -2;
    if (polled == 0)
        return -1;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 ? -2 : got;
    }
}

void read_errors(std::shared_ptr<Run> run, std::string tool_id)
{
    char buffer[read_chunk];
    for (;;) {
        const ssize_t got = read_with_timeout(run->stderr_fd.get(), buffer, sizeof buffer, milliseconds(1000));
        if (got == -1)
            continue;
        if (got <= 0) {
            std::lock_guard lock(run->error_mutex);
            run->error_ended = true;
            run->error_ended_signal.notify_all();
            return;
        }
        {
            std::lock_guard lock(run->error_mutex);
            if (run->error_head.size() < error_head_limit)
                run->error_head.append(buffer, std::min(std::size_t(got), error_head_limit - run->error_head.size()));
            run->error_tail.append(buffer, std::size_t(got));
            if (run->error_tail.size() > 2 * error_head_limit)
                run->error_tail.erase(0, run->error_tail.size() - error_head_limit);
        }
        if (spdlog::should_log(spdlog::level::debug))
            spdlog::debug("[agent_chat:{}] stderr: {}", tool_id, lossy_utf8(std::string_view(buffer, std::size_t(got))));
    }
}

// What a run printed, as the reply the page shows: tokens joined for at most token_join_period,
// the whole kept up to max_agent_reply_bytes.
class ReplyStream {
public:
    ReplyStream(std::string session_id, std::string tool_id, Output output)
        : m_session_id(std::move(session_id)), m_tool_id(std::move(tool_id)), m_output(output)
    {
    }

    void take(std::string_view chunk)
    {
        if (m_output == Output::Text) {
            add(m_decoder.take(chunk));
            return;
        }
        m_line.append(chunk);
        std::size_t start = 0;
        for (std::size_t end; (end = m_line.find('\n', start)) != std::string::npos; start = end + 1)
            take_event(std::string_view(m_line).substr(start, end - start));
        m_line.erase(0, start);
        if (m_line.size() > max_event_line_bytes)
            m_line.clear();  // a line past all bounds carries no reply worth the memory
    }

    // Sends the tokens held back once their period has passed (or at once with `now`).
    void flush(bool now = false)
    {
        if (m_tokens.empty() || (!now && Clock::now() - m_last_flush < token_join_period))
            return;
        emit_json_event("agent_chat_token", json{{"session_id", m_session_id}, {"token", m_tokens}, {"tool_id", m_tool_id}});
        m_tokens.clear();
        m_last_flush = Clock::now();
    }

    // The end of the output: what is held back is let go.
    void end()
    {
        if (m_output == Output::Text)
            add(m_decoder.finish());
        else if (!m_line.empty())
            take_event(std::exchange(m_line, {}));
        flush(true);
    }

    // The reply since the last take_reply, which starts a new one.
    std::string take_reply()
    {
        flush(true);
        m_cut = false;
        return std::exchange(m_reply, {});
    }
    bool has_reply() const { return !m_reply.empty(); }
    bool has_pending_tokens() const { return !m_tokens.empty(); }
    // The conversation an OpenCode run named.
    const std::string& session_named() const { return m_session_named; }
    // What OpenCode's error events said, on one line; empty without any.
    const std::string& errors_reported() const { return m_errors; }

private:
    void add(std::string text)
    {
        if (text.empty() || m_cut)
            return;
        if (m_reply.size() + text.size() > max_agent_reply_bytes) {
            text = std::string(utf8_cut(text, max_agent_reply_bytes - m_reply.size())) + std::string(reply_cut_note);
            m_cut = true;
        }
        m_reply += text;
        m_tokens += text;
    }

    // One of OpenCode's events: the text of a finished text part is the reply's.
    void take_event(std::string_view line)
    {
        auto event = parse_json(line);
        if (!event || !event->is_object())
            return;
        // Every event of a run names its session: one of OpenCode's form, the same each time.
        if (const auto id = event->find("sessionID"); id != event->end() && !m_session_unreadable) {
            if (!id->is_string() || !is_opencode_session_id(id->get_ref<const std::string&>()) ||
                (!m_session_named.empty() && m_session_named != id->get_ref<const std::string&>())) {
                m_session_unreadable = true;
                m_session_named.clear();
            } else {
                m_session_named = id->get<std::string>();
            }
        }
        if (event->value("type", "") == "error") {
            take_error(*event);
            return;
        }
        if (event->value("type", "") != "text")
            return;
        const auto part = event->find("part");
        if (part == event->end() || !part->is_object() || !part->contains("text") || !(*part)["text"].is_string())
            return;
        add((m_reply.empty() || m_reply.ends_with('\n') ? "" : "\n") + (*part)["text"].get<std::string>());
    }

    // An error event: {"error": {"name", "data": {"message", "statusCode"}}}, or a bare message.
    void take_error(const json& event)
    {
        const auto text_of = [](const json& object, const char* key) {
            const auto found = object.is_object() ? object.find(key) : object.end();
            return object.is_object() && found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        const json error = event.value("error", json());
        const json data = error.is_object() ? error.value("data", json()) : json();
        std::string words = text_of(data, "message");
        if (words.empty())
            words = text_of(error, "message");
        if (words.empty() && error.is_string())
            words = error.get<std::string>();
        const auto name = text_of(error, "name");
        if (words.empty())
            words = name.empty() ? dump_json(error.is_null() ? event : error) : name;
        else if (!name.empty())
            words = name + ": " + words;
        if (data.is_object())
            if (const auto code = data.find("statusCode"); code != data.end() && code->is_number_integer())
                words += fmt::format(" (HTTP {})", code->get<std::int64_t>());
        if (m_errors.find(words) != std::string::npos || m_errors.size() > error_text_limit)
            return;
        m_errors += (m_errors.empty() ? "" : " | ") + words;
        if (m_errors.size() > error_text_limit)
            m_errors = std::string(utf8_cut(m_errors, error_text_limit)) + "…";
    }

    std::string m_session_id;
    std::string m_tool_id;
    Output m_output;
    Utf8ChunkDecoder m_decoder;
    std::string m_line;
    std::string m_reply;
    std::string m_tokens;
    bool m_cut = false;
    std::string m_session_named;
    bool m_session_unreadable = false;
    std::string m_errors;
    Clock::time_point m_last_flush{};
};

// Reads a run's output to its end. A line-driven agent's reply ends after idle_reply_timeout of
// silence; a run for one message ends with its output, and its exit says whether it answered.
void read_output(std::shared_ptr<AgentChatSession> session, std::string session_id, std::shared_ptr<Run> run,
                 std::string conversation)
{
    const bool per_message = session->drive == Drive::PerMessage;
    ReplyStream reply(session_id, session->tool_id, session->tool_id == "opencode" ? Output::OpenCodeEvents : Output::Text);
    char buffer[read_chunk];
    auto last_output = Clock::now();
    for (;;) {
        auto wait = reply.has_pending_tokens() ? token_join_period : idle_reply_timeout;
        const ssize_t got = read_with_timeout(run->stdout_fd.get(), buffer, sizeof buffer, wait);
        if (got > 0) {
            reply.take(std::string_view(buffer, std::size_t(got)));
            reply.flush();
            last_output = Clock::now();
            continue;
        }
        if (got == -1) {
            reply.flush(true);
            if (!per_message && reply.has_reply() && Clock::now() - last_output >= idle_reply_timeout && !run->abandoned)
                send_done(session_id, session->tool_id, reply.take_reply());
            continue;
        }
        break;  // the end of the output, or a read error, which counts as its end
    }
    reply.end();
    const auto status = run->finish();
    if (run->abandoned) {
        std::lock_guard lock(session->mutex);
        session->busy = false;
        return;
    }

    const std::string errors = first_error_lines(run->error_text());
    if (!per_message) {
        if (reply.has_reply())
            send_done(session_id, session->tool_id, reply.take_reply());
        send_status(session_id, session->tool_id, "stopped", errors.empty() ? "Agent 进程已退出" : "Agent 进程已退出: " + errors);
        if (auto ended = take_session(session_id)) {
            std::lock_guard lock(ended->mutex);
            ended->running = false;
        }
        spdlog::info("[agent_chat] stdout reader exited for session {}", session_id);
        return;
    }

    const bool answered = status.code == 0 && status.signal == 0;
    std::string text = reply.take_reply();
    // The CLI's own words for what went wrong: OpenCode's error events, the end of Codex's standard
    // error (its start is a banner every run prints), the start of the others'.
    std::string reason = reply.errors_reported();
    if (reason.empty())
        reason = session->tool_id == "codex" ? codex_error_lines(run->error_tail_text(), run->message) : errors;
    if (!answered) {
        const std::string how = status.signal != 0 ? fmt::format("信号 {}", status.signal) : fmt::format("退出码 {}", status.code);
        text += fmt::format("{}❌ {} 已退出 ({}){}", text.empty() ? "" : "\n\n", session->tool_name, how,
                            reason.empty() ? "" : ": " + reason);
    } else if (!reply.errors_reported().empty()) {
        text += fmt::format("{}❌ {} 报告错误: {}", text.empty() ? "" : "\n\n", session->tool_name, reply.errors_reported());
    } else if (text.empty()) {
        text = fmt::format("（{} 没有输出）", session->tool_name);
    }
    {
        std::lock_guard lock(session->mutex);
        session->busy = false;
        if (session->run == run)
            session->run.reset();
        // The conversation goes on from a run that answered; one that failed may not have begun it.
        if (answered && session->conversation.empty()) {
            if (session->tool_id == "codex")
                conversation = codex_session_id(run->error_text()).value_or("");
            else if (session->tool_id == "opencode")
                conversation = reply.session_named();
            session->conversation = conversation;
            // Codex and OpenCode name their own: without it the next message cannot go on with this one.
            if (conversation.empty()) {
                spdlog::warn("[agent_chat] {} named no conversation that can be resumed", session->tool_id);
                text += fmt::format("\n\n⚠️ 未能读取 {} 的会话 ID，下一条消息将开始新的对话", session->tool_name);
            }
        }
    }
    send_done(session_id, session->tool_id, text);
}

// Starts `argv` in the session's folder with its three streams piped, leading a group of its own,
// and its two readers.
Result<std::shared_ptr<Run>> start_run(const std::shared_ptr<AgentChatSession>& session, const std::string& session_id,
                                       std::vector<std::string> argv, const std::string& conversation,
                                       const std::string& message = {})
{
    SpawnOptions options;
    options.argv = std::move(argv);
    options.working_directory = session->cwd;
    // The program's own folder leads PATH, so a copy under an nvm, Volta or fnm Node finds that
    // Node's `node` even when the program was started without the user's shell PATH.
    options.set_environment = {{"PATH", tools::path_for_program(session->program, tools::tools_folder())}};
    // The CLI works in the session's folder, also one that takes PWD for it (OpenCode's project and
    // its shell tool): PWD names that folder, and the program's own OLDPWD goes, as run_command does.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(session->cwd, error);
    options.set_environment["PWD"] = error ? session->cwd : absolute.lexically_normal().string();
    options.unset_environment = {"OLDPWD"};
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    options.new_process_group = true;
    auto child = ChildProcess::spawn(options);
    if (!child)
        return fail(fmt::format("启动 Agent 失败: {}", child.error().detail.empty() ? child.error().text : child.error().detail));
    auto run = std::make_shared<Run>();
    run->message = message;
    run->group = child->pid();
    run->stdout_fd = Descriptor(::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 0));
    run->stderr_fd = Descriptor(::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0));
    if (!run->stdout_fd || !run->stderr_fd)
        return fail(fmt::format("启动 Agent 失败: {}", system_error_text(errno)));  // the child ends with `child`
    run->child.emplace(std::move(*child));
    TaskRuntime::shared().spawn("agent chat stderr", [run, tool_id = session->tool_id](const CancelToken&) -> Result<> {
        read_errors(run, tool_id);
        return {};
    });
    TaskRuntime::shared().spawn("agent chat stdout", [session, session_id, run, conversation](const CancelToken&) -> Result<> {
        read_output(session, session_id, run, conversation);
        return {};
    });
    return run;
}

// Writes `bytes` to the run's agent within the message limit, ending early at a stop. The text of
// a failure is the one "写入 stdin 失败: {}" shows.
Result<> write_message(Run& run, std::string_view bytes, bool close_after)
{
    std::lock_guard lock(run.mutex);
    if (!run.child)
        return fail("Agent 进程已退出");
    auto written = run.child->write_stdin(bytes, agent_message_write_limit, &run.stop);
    if (close_after)
        run.child->close_stdin();
    if (written)
        return {};
    const auto& error = written.error();
    if (error.text == stdin_write_timed_out_text)
        return fail(fmt::format("{}（Agent 在 {} 秒内未读取输入）", error.text, agent_message_write_limit.count() / 1000));
    if (error.text == stdin_write_stopped_text)
        return fail(error.text);
    return fail(error.detail.empty() ? error.text : error.detail);
}

// "启动 Agent 失败: Agent 进程已退出", then ": " and the first lines of its standard error.
std::string early_exit_text(Run& run)
{
    const auto lines = first_error_lines(run.error_text());
    return lines.empty() ? "启动 Agent 失败: Agent 进程已退出" : "启动 Agent 失败: Agent 进程已退出: " + lines;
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

Result<std::string> agent_chat_start(const std::string& tool_id, const std::optional<std::string>& cwd,
                                     const std::optional<std::string>& default_folder)
{
    const auto agent = agent_cli_for_tool(tool_id);
    if (!agent)
        return fail(fmt::format("不支持的 Agent: {}", tool_id));
    const auto program = tools::find_tool_program(tools::tools_folder(), agent->executable);
    if (!program)
        return fail(fmt::format("{} 未安装或不在 PATH 中", agent->executable));
    const std::string home = lossy_utf8(platform::home_dir().string());
    const std::string folder = cwd && !cwd->empty()                       ? *cwd
                               : default_folder && !default_folder->empty() ? *default_folder
                               : !home.empty()                             ? home
                                                                           : std::string(1, '.');
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return fail(fmt::format("启动 Agent 失败: 工作目录不存在: {}", folder));
    std::string session_id = fmt::format("agent_{}_{}", tool_id, unix_millis_string());
    {
        // Two starts in one millisecond still get distinct sessions.
        std::lock_guard lock(registry_mutex);
        for (int n = 2; registry().contains(session_id); ++n)
            session_id = fmt::format("agent_{}_{}_{}", tool_id, unix_millis_string(), n);
    }

    auto session = std::make_shared<AgentChatSession>();
    session->tool_id = tool_id;
    session->tool_name = agent->display_name;
    session->cwd = folder;
    session->program = *program;
    session->drive = drive_of(tool_id);
    {
        // Registered before its agent starts, so an agent that ends at once finds its session.
        std::lock_guard lock(registry_mutex);
        registry()[session_id] = session;
    }
    if (session->drive == Drive::Lines) {
        auto started = start_run(session, session_id, {program->string()}, {});
        if (!started) {
            (void)take_session(session_id);
            return fail(started.error());
        }
        auto run = *started;
        {
            std::lock_guard lock(session->mutex);
            session->run = run;
        }
        std::this_thread::sleep_for(start_settle_delay);
        // An agent that ended at once (one that needs a terminal, say) is a failed start, not a
        // running session.
        bool ended;
        {
            std::lock_guard lock(session->mutex);
            ended = !session->running;
        }
        if (ended || !find_session(session_id)) {
            (void)take_session(session_id);
            return fail(early_exit_text(*run));
        }
    }
    send_status(session_id, tool_id, "running", fmt::format("{} 已启动 (工作目录: {})", agent->display_name, folder));
    spdlog::info("[agent_chat] started session {} for {} in {}", session_id, tool_id, folder);
    return session_id;
}

Result<> agent_chat_send(const std::string& session_id, const std::string& message)
{
    const auto session = find_session(session_id);
    if (!session)
        return fail("Agent 会话不存在或已关闭");
    std::shared_ptr<Run> run;
    std::string conversation;
    bool resume = false;
    {
        std::lock_guard lock(session->mutex);
        if (!session->running)
            return fail("Agent 进程已退出");
        if (session->drive == Drive::PerMessage) {
            if (session->busy)
                return fail("Agent 正在回复上一条消息");
            session->busy = true;
            resume = !session->conversation.empty();
            // Claude Code and Gemini CLI begin a conversation under an id of ours; a run that failed
            // may have taken it, so each first run has a new one.
            conversation = resume ? session->conversation
                           : session->tool_id == "claude-code" || session->tool_id == "gemini-cli" ? new_uuid()
                                                                                                  : std::string();
        } else {
            run = session->run;
        }
    }
    const std::string bytes = message + "\n";
    if (session->drive == Drive::PerMessage) {
        std::vector<std::string> argv{session->program.string()};
        for (auto& argument : run_arguments(session->tool_id, resume, conversation))
            argv.push_back(std::move(argument));
        auto started = start_run(session, session_id, std::move(argv), conversation, message);
        if (!started) {
            std::lock_guard lock(session->mutex);
            session->busy = false;
            return fail(started.error());
        }
        run = *started;
        bool stopped;
        {
            std::lock_guard lock(session->mutex);
            stopped = !session->running;
            if (!stopped)
                session->run = run;
        }
        if (stopped) {
            run->abandoned = true;
            run->signal_group(SIGKILL);
            return fail("Agent 进程已退出");
        }
    }
    if (!run)
        return fail("Agent 进程已退出");
    if (auto written = write_message(*run, bytes, session->drive == Drive::PerMessage); !written) {
        // Half a message may be in its input: the run (the line-driven agent with it) ends.
        if (session->drive == Drive::PerMessage)
            run->abandoned = true;
        run->signal_group(SIGKILL);
        return fail(fmt::format("写入 stdin 失败: {}", written.error().text));
    }
    spdlog::info("[agent_chat:{}] sent: {}", session->tool_id, message_start(message));
    return {};
}

void agent_chat_stop(const std::string& session_id)
{
    const auto session = take_session(session_id);
    if (!session)
        return;
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(session->mutex);
        session->running = false;
        run = session->run;
    }
    if (run) {
        // Nothing of its end is told; a write waiting on it ends at the stop, and the kill frees a
        // read. Its reader reaps it.
        run->abandoned = true;
        run->stop.request();
        run->signal_group(SIGKILL);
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
