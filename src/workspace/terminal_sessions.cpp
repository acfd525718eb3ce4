// The terminal registry: one shell per session on its own pseudo-terminal, one reader thread per
// session forwarding its output, and every shell ended and reaped when its session goes.
#include "workspace/terminal_sessions.h"

#include "core/events.h"
#include "core/json.h"
#include "core/program_threads.h"
#include "core/text/utf8.h"
#include "core/time_id.h"
#include "platform/paths.h"
#include "platform/pseudo_terminal.h"
#include "tools/detection/tool_programs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::workspace {

namespace fs = std::filesystem;

namespace {

// The terminal manager's entries, the same eight as the page's list. The page starts no program for
// the two it calls GUI applications: their terminal is the plain shell, so no program is required.
constexpr std::array<TerminalTool, 8> terminal_tools = {{
    {"claude-code", "claude", "Claude Code"},
    {"claude-desktop", "", "Claude Desktop"},
    {"codex", "codex", "Codex CLI"},
    {"gemini-cli", "gemini", "Gemini CLI"},
    {"rederi-agent", "rederi", "Rederi Agent"},
    {"openclaw", "openclaw", "OpenClaw"},
    {"opencode", "opencode", "OpenCode"},
    {"qoder-cli", "", "Qoder CLI"},
}};

struct Session {
    std::string tool_id;
    std::string tool_name;
    std::unique_ptr<platform::PseudoTerminal> terminal;
    std::mutex write_mutex;  // one write at a time, so keystrokes never interleave
};

std::mutex sessions_mutex;
std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;  // guarded by sessions_mutex

std::shared_ptr<Session> find_session(std::string_view id)
{
    std::lock_guard lock(sessions_mutex);
    const auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : found->second;
}

// Removes `id` only while it still names `session`: a later session under the same id stays.
void forget(const std::string& id, const std::shared_ptr<Session>& session)
{
    std::lock_guard lock(sessions_mutex);
    if (const auto found = sessions.find(id); found != sessions.end() && found->second == session)
        sessions.erase(found);
}

fs::path working_folder(const std::optional<std::string>& cwd)
{
    std::error_code error;
    const fs::path asked = cwd && !cwd->empty() ? fs::path(*cwd) : platform::home_dir();
    if (!asked.empty() && fs::is_directory(asked, error))
        return asked;
    if (const char* home = std::getenv("HOME"); home && fs::is_directory(home, error))
        return home;
    return fs::current_path(error);
}

std::vector<std::string> shell_environment(const fs::path& tools_folder)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = text.starts_with("TERM=") || text.starts_with("COLORTERM=") ||
                              (!tools_folder.empty() && text.starts_with("PATH="));
        if (!replaced)
            environment.emplace_back(text);
    }
    // The tools the program installed come first, as when it launches one in a terminal window.
    if (!tools_folder.empty())
        environment.emplace_back("PATH=" + tools::path_with_tool_programs(tools_folder));
    // What the page's terminal emulator speaks.
    environment.emplace_back("TERM=xterm-256color");
    environment.emplace_back("COLORTERM=truecolor");
    return environment;
}

// Forwards the session's output until it ends. The reader owns its own reference, so the
// terminal stays open while it reads even after the session left the registry.
void forward_output(std::string id, std::shared_ptr<Session> session)
{
    Utf8ChunkDecoder decoder;
    while (auto bytes = session->terminal->read_some())
        if (auto text = decoder.take(*bytes); !text.empty())
            emit_json_event("terminal_output", {{"data", text}, {"session_id", id}});
    if (auto rest = decoder.finish(); !rest.empty())
        emit_json_event("terminal_output", {{"data", rest}, {"session_id", id}});
    emit_json_event("terminal_exit", {{"session_id", id}});
    forget(id, session);
    session->terminal->end(std::chrono::milliseconds(200));
}

}  // namespace

const TerminalTool* terminal_tool(std::string_view tool_id)
{
    const auto found = std::ranges::find(terminal_tools, tool_id, &TerminalTool::tool_id);
    return found == terminal_tools.end() ? nullptr : &*found;
}

Result<std::string> create_terminal_session(std::string_view tool_id, const std::optional<std::string>& cwd,
                                            const fs::path& tools_folder)
{
    const auto* tool = terminal_tool(tool_id);
    if (!tool)
        return fail("未知工具");
    const bool found = tool->command.empty() ||
                       (tools_folder.empty() ? bool(platform::find_on_path(std::string(tool->command)))
                                             : bool(tools::find_tool_program(tools_folder, tool->command)));
    if (!found)
        return fail(fmt::format("{} 未安装或不在 PATH 中", tool->command));

    const std::string id = fmt::format("term_{}_{}", tool_id, unique_unix_millis());
    auto terminal = platform::PseudoTerminal::start({.argv = {platform::user_shell()},
                                                     .working_directory = working_folder(cwd),
                                                     .environment = shell_environment(tools_folder),
                                                     .rows = 30,
                                                     .columns = 100});
    if (!terminal)
        return fail(fmt::format("启动失败: {}", terminal.error().text), terminal.error().detail);

    auto session = std::make_shared<Session>();
    session->tool_id = std::string(tool_id);
    session->tool_name = std::string(tool->display_name);
    session->terminal = std::move(*terminal);
    std::shared_ptr<Session> replaced;
    {
        std::lock_guard lock(sessions_mutex);
        replaced = std::exchange(sessions[id], session);
    }
    if (replaced) {  // ids are unique, but a session replaced all the same must not live on unseen
        replaced->terminal->end();
        replaced->terminal->interrupt();
    }
    // Counted, so the exit waits for the reader before it tears down the events it sends.
    if (!program_threads::start("terminal reader " + id, [id, session] { forward_output(id, session); })) {
        forget(id, session);
        session->terminal->end();
        return fail("启动失败: 程序正在退出");
    }
    return id;
}

Result<> write_terminal(std::string_view session_id, std::string_view data)
{
    const auto session = find_session(session_id);
    if (!session)
        return fail("终端不存在");
    std::lock_guard lock(session->write_mutex);
    if (auto written = session->terminal->write(data); !written)
        return fail(fmt::format("写入失败: {}", written.error().text), written.error().detail);
    return {};
}

Result<> resize_terminal(std::string_view session_id, unsigned short columns, unsigned short rows)
{
    const auto session = find_session(session_id);
    if (!session)
        return fail("终端不存在");
    if (auto resized = session->terminal->resize(rows, columns); !resized)
        return fail(fmt::format("调整终端大小失败: {}", resized.error().text), resized.error().detail);
    return {};
}

std::vector<TerminalInfo> list_terminals()
{
    std::lock_guard lock(sessions_mutex);
    std::vector<TerminalInfo> list;
    for (const auto& [id, session] : sessions)
        list.push_back({id, session->tool_id, session->tool_name});
    return list;
}

void stop_terminal_readers()
{
    std::lock_guard lock(sessions_mutex);
    for (const auto& [id, session] : sessions)
        session->terminal->interrupt();
}

void close_terminal(std::string_view session_id)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(sessions_mutex);
        const auto found = sessions.find(session_id);
        if (found == sessions.end())
            return;
        session = std::move(found->second);
        sessions.erase(found);
    }
    session->terminal->end();
    // A process the shell left in another group may still hold the terminal open: stop reading
    // anyway, so the reader sends "terminal_exit" and lets the terminal go.
    session->terminal->interrupt();
}

void close_all_terminals(std::chrono::milliseconds grace)
{
    std::map<std::string, std::shared_ptr<Session>, std::less<>> closing;
    {
        std::lock_guard lock(sessions_mutex);
        closing.swap(sessions);
    }
    // One thread each: a shell that ignores the hang-up takes the whole grace, and the others need
    // not wait for it.
    std::vector<std::thread> ending;
    for (auto& [id, session] : closing)
        ending.emplace_back([session, grace] {
            session->terminal->end(grace);
            session->terminal->interrupt();
        });
    for (auto& thread : ending)
        thread.join();
}

}  // namespace orvane::workspace
