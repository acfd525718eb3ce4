#include "app/run.h"

#include "app/dispatcher.h"
#include "app/install_link.h"
#include "app/overlay_docking.h"
#include "app/setup.h"
#include "commands/context.h"
#include "context/app_context.h"
#include "core/files/atomic_write.h"
#include "core/files/regular_file.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/memory_return.h"
#include "core/process/child_groups.h"
#include "core/standard_streams.h"
#include "core/program_threads.h"
#include "core/task_runtime.h"
#include "mcp/connection_pool.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "shell/bridge/shell.h"
#include "shell/bridge/shell_settings.h"
#include "shell/front_ends/browser_front_end.h"
#include "shell/front_ends/window_module.h"
#include "shell/single_instance.h"
#include "workspace/code_runs.h"
#include "workspace/terminal_sessions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>
#include <csignal>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::app {

namespace {

constexpr std::string_view scheme_prefix = "tarnwell://";
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextBuild {
    std::optional<Result<context::AppContext>> result;
};

void* build_context(void* argument)
{
    auto* build = static_cast<ContextBuild*>(argument);
    try {
        build->result.emplace(context::build_app_context());
    } catch (const std::exception& error) {
        build->result.emplace(fail("构建应用上下文失败", error.what()));
    } catch (...) {
        build->result.emplace(fail("构建应用上下文失败", "unknown exception"));
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack while this thread waits. A
// failure is fatal: reported on standard error, exit status 101.
std::optional<context::AppContext> build_context_on_large_stack()
{
    ContextBuild build;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_context, &build);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        write_standard_stream(StandardStream::Error, fmt::format("unable to create thread with 8MiB stack: {}\n", std::strerror(created)));
        return std::nullopt;
    }
    pthread_setname_np(thread, "gen-app-context");
    pthread_join(thread, nullptr);
    if (!build.result || !*build.result) {
        const Error error = build.result ? build.result->error() : Error{"构建应用上下文失败", ""};
        write_standard_stream(StandardStream::Error, fmt::format("{}: {}\nthe generated application context panicked during its creation\n",
                     error.text, error.detail));
        return std::nullopt;
    }
    return std::move(**build.result);
}

Result<std::unique_ptr<shell::FrontEnd>> choose_front_end(const StartOptions& options, int& argc, char**& argv)
{
    if (!options.browser && platform::has_desktop_session())
        if (auto window = shell::load_window_front_end(argc, argv))
            return window;
    // Without a display (or when asked) the pages go to a browser instead, on the last start's port
    // unless one is named; a remembered port that is taken now gives way to a free one.
    const auto port_file = platform::app_data_dir() / "browser-port";
    const int remembered = options.port_given ? 0 : remembered_browser_port(port_file);
    auto bridge = shell::make_browser_front_end({remembered ? remembered : options.port, {}});
    if (!bridge && remembered)
        bridge = shell::make_browser_front_end({options.port, {}});
    if (!bridge)
        return std::unexpected(bridge.error());
    if (!options.port_given)
        remember_browser_port(port_file, (*bridge)->port());
    return std::unique_ptr<shell::FrontEnd>(std::move(*bridge));
}

std::string working_directory()
{
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

// Starts the program anew in this process, with the arguments it was started with (GTK takes its
// own out of argv while it starts, so argv itself no longer holds them all).
void restart_self(const std::vector<std::string>& args)
{
    auto self = platform::current_executable();
    if (!self) {
        write_standard_stream(StandardStream::Error, fmt::format("error: restart failed: {}\n", self.error().detail));
        return;
    }
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The new program starts with its standard streams only, as every child does: a listener or
    // log left open here would be held by it unseen (and its gateway could not bind the port).
    // Marked rather than closed, so a failed exec leaves this process as it was.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(self->c_str(), argv.data());
    write_standard_stream(StandardStream::Error, fmt::format("error: restart failed: {}\n", std::strerror(errno)));
}

// A start from the desktop has no terminal to read: a window says why the program cannot start,
// and the program ends once it is closed. A page in a browser has nothing to show it in yet.
void tell_start_failure(shell::FrontEnd& front_end, const Error& error)
{
    if (!front_end.has_file_dialogs())
        return;
    front_end.message_dialog("Orvane 无法启动", error.text, false, [&front_end](bool) { front_end.request_exit(1); });
    (void)front_end.run();
}

// The exit's time limits, counted from the moment it began (the signal, the quit): the command
// thread may finish what it runs and what is queued until the first, the children get SIGTERM and
// then until the second before SIGKILL, and the tasks, cancelled at once, and the program's own
// threads (watchers, terminal readers) until the third. So the program is gone within 3 s whatever runs.
constexpr std::chrono::milliseconds commands_end_by{1000};
constexpr std::chrono::milliseconds children_end_by{2000};
constexpr std::chrono::milliseconds tasks_end_by{2400};

// As seldom as the allocator's trim: an idle program wakes no thread for seconds on end, and an
// orphan's zombie holds nothing but its process slot meanwhile.
constexpr std::chrono::seconds orphan_reap_period{30};

// Ends what still runs once the loop has returned. Work still running when the process ends would
// meet libraries that the exit handlers tear down (OpenSSL's state among them) and statics already
// destroyed: true when all of it ended within the limits above, false when a command, a task or
// one of the program's own threads (a watcher, a terminal's reader) is still running, and the
// process must then end without tearing anything down (exit_without_teardown).
bool end_running_work(shell::Shell& shell)
{
    using Clock = std::chrono::steady_clock;
    const auto began = shell.exit_requested_at().value_or(Clock::now());
    const auto left = [began](std::chrono::milliseconds limit) {
        return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(began + limit - Clock::now()));
    };
    // Closed at the request already; a loop that ended on its own closes it here.
    child_groups::close();
    // Every task is told at once, so tasks wind down while the command thread finishes.
    auto& tasks = TaskRuntime::shared();
    tasks.shutdown(std::chrono::milliseconds(0));
    // The terminals' readers stop reading now and end their shells meanwhile.
    workspace::stop_terminal_readers();
    shell.stop_commands(left(commands_end_by));
    // Every child still running (installs, MCP servers, snippets, what they left behind) ends
    // before the tasks waiting on them are given their last moment, and so does every terminal
    // inside the page with what runs in it (each leads a session of its own, out of the groups'
    // reach), side by side with them. The terminal windows opened for the user are not among
    // them: they were spawned to outlive the program.
    std::thread terminals([grace = left(children_end_by)] { workspace::close_all_terminals(grace); });
    child_groups::end_all(left(children_end_by));
    terminals.join();
    // Every MCP connection a chat keeps open is closed and its readers joined, now that its server
    // has ended: a reader that saw its server go would otherwise hand the end to the task runtime
    // while the teardown destroys it.
    mcp::McpConnectionPool::shared().close_all();
    tasks.shutdown(left(tasks_end_by));
    // Again for a terminal a task opened meanwhile. The watchers of the ended children record
    // their ends (rows, the identities file) by now.
    workspace::stop_terminal_readers();
    const auto threads = program_threads::close_and_wait(left(tasks_end_by));
    workspace::cleanup_all_sandboxes();
    if (const auto running = tasks.running_task_names(); !running.empty()) {
        spdlog::warn("[shell] {} task(s) still run after the exit's grace ({}); exiting without teardown",
                     running.size(), fmt::join(running, ", "));
        return false;
    }
    if (!threads.empty()) {
        spdlog::warn("[shell] {} thread(s) still run after the exit's grace ({}); exiting without teardown",
                     threads.size(), fmt::join(threads, ", "));
        return false;
    }
    return !shell.command_thread_abandoned();
}

using SocketPath = Result<std::filesystem::path> (*)();
constexpr SocketPath socket_paths[] = {&shell::SingleInstanceGuard::default_socket_path,
                                       &shell::SingleInstanceGuard::fallback_socket_path};

// How long a start whose profile another program holds waits for it, while no socket of this
// start's reaches it, to let go: a program that has begun to exit says so in the lock file, takes no
// more starts and is gone within its 3 s; one that has not may still be starting (it takes the lock
// a moment before its socket).
constexpr std::chrono::milliseconds profile_wait_while_exiting{5000};
constexpr std::chrono::milliseconds profile_wait_while_starting{1000};

// Another program holds the profile: it takes this start through its socket (the exit status of
// this start), or it is ending and lets go of the profile in time (nothing: this start runs), or it
// runs where no socket of this start's reaches it, another session's.
std::optional<int> hand_over_or_wait(shell::ProfileLock& profile, const shell::SecondStart& self)
{
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        for (const SocketPath socket_path : socket_paths) {
            const auto path = socket_path();
            const auto offered = path ? shell::SingleInstanceGuard::offer(*path, self) : Result<shell::Claim>(std::unexpected(path.error()));
            if (!offered || offered->kind == shell::Claim::Kind::NobodyListens)
                continue;
            if (offered->kind == shell::Claim::Kind::HandedOver) {
                if (const auto line = second_start_line(offered->answer, self.wants_address))
                    write_standard_stream(StandardStream::Output, *line + "\n");
                return 0;
            }
            write_standard_stream(StandardStream::Error, not_answering_text(offered->pid) + "\n");
            return 1;
        }
        if (profile.try_again() || profile.state() != shell::ProfileLock::State::Busy)
            return std::nullopt;
        const auto wait = profile.holder_exiting() ? profile_wait_while_exiting : profile_wait_while_starting;
        if (std::chrono::steady_clock::now() >= began + wait)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    write_standard_stream(StandardStream::Error, other_session_text(profile.holder()) + "\n");
    return 1;
}

// A restart starts the program anew in this process: the exit status when it cannot, else `code`.
int finish(int code, bool restart, const std::vector<std::string>& args)
{
    if (!restart)
        return code;
    restart_self(args);
    return 1;
}

// What this instance tells a later start: how it shows its pages, and in a browser their address.
shell::InstanceAnswer instance_answer(shell::FrontEnd& front_end)
{
    if (const auto* browser = dynamic_cast<const shell::BrowserFrontEnd*>(&front_end))
        return {shell::InstanceAnswer::Mode::Browser, browser->address()};
    return {shell::InstanceAnswer::Mode::Window, {}};
}

}  // namespace

std::optional<std::string> pending_install_link(const std::vector<std::string>& args)
{
    for (const auto& arg : args)
        if (arg.starts_with(scheme_prefix))
            return arg;
    return std::nullopt;
}

std::optional<std::string> second_start_line(const shell::InstanceAnswer& running, bool wanted_address)
{
    if (!wanted_address)
        return std::nullopt;
    switch (running.mode) {
    case shell::InstanceAnswer::Mode::Browser:
        if (!running.address.empty())
            return fmt::format("Orvane 已在运行: {}", running.address);
        break;
    case shell::InstanceAnswer::Mode::Window:
        return std::string("Orvane 已在运行（窗口模式），没有浏览器地址：请在它的窗口中使用，或先退出它，再以 --browser 启动");
    case shell::InstanceAnswer::Mode::Unknown:
        break;
    }
    return std::nullopt;
}

std::string not_answering_text(pid_t pid)
{
    const std::string process = pid > 0 ? fmt::format("（进程 {}）", pid) : std::string();
    return fmt::format("Orvane 已在运行但没有响应{}，本次不再启动，以免两个程序同时改写同一份数据。"
                       "请稍候再试；若它一直没有响应，请结束该进程后重新启动。",
                       process);
}

std::string other_session_text(pid_t pid)
{
    const std::string process = pid > 0 ? fmt::format("（进程 {}）", pid) : std::string();
    return fmt::format("Orvane 已在运行（另一会话）{}，本次不再启动，以免两个程序同时改写同一份数据。"
                       "请在它所在的会话中使用它，或先退出它，再重新启动。",
                       process);
}

StartOptions read_start_options(const std::vector<std::string>& args)
{
    StartOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string_view port_text;
        if (arg == "--browser")
            options.browser = true;
        else if (arg == "--port" && i + 1 < args.size())
            port_text = args[++i];
        else if (arg.starts_with("--port="))
            port_text = std::string_view(arg).substr(7);
        int port = 0;
        if (!port_text.empty()) {
            const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
            if (error == std::errc() && end == port_text.data() + port_text.size() && port >= 0 && port <= 65535) {
                options.port = port;
                options.port_given = true;
            }
        }
    }
    return options;
}

int remembered_browser_port(const std::filesystem::path& file)
{
    // One number; a pipe in the file's place is refused rather than holding the start.
    const auto text = read_regular_file(file, 64);
    if (!text)
        return 0;
    std::istringstream in(*text);
    int port = 0;
    if (!(in >> port) || port <= 0 || port > 65535)
        return 0;
    return port;
}

void remember_browser_port(const std::filesystem::path& file, int port)
{
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    if (!write_file_atomically(file, fmt::format("{}\n", port)))
        spdlog::warn("[shell] could not remember the browser port in {}", file.string());
}

void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
    // What a child orphans stays this program's child, where its tree still finds it.
    child_groups::become_subreaper();
#ifdef NDEBUG
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

int run(int argc, char** argv)
{
    // Before any thread starts, so every thread shares the few arenas.
    memory_return::limit_arenas();
    drop_logs_until_setup();
    const std::vector<std::string> args(argv, argv + argc);
    std::optional<std::string> install_link = pending_install_link(args);
    const StartOptions options = read_start_options(args);

    // The log is not open yet: what goes wrong here is written to it once it is.
    std::vector<std::string> guard_warnings;
    std::optional<shell::SingleInstanceGuard> guard;
    shell::SecondStart self{args, working_directory()};
    // A start that would serve a browser itself asks the running instance for the way into its pages.
    self.wants_address = options.browser || !platform::has_desktop_session();
    // One program per profile, whatever runtime folder each start has: the lock in the data folder,
    // before the database opens. It stays held until the process ends.
    static auto* profile = new shell::ProfileLock(shell::ProfileLock::take(platform::app_data_dir()));
    if (profile->state() == shell::ProfileLock::State::Unavailable) {
        guard_warnings.push_back(fmt::format("没有取得数据目录的实例锁 ({})", profile->problem()));
        write_standard_stream(StandardStream::Error, fmt::format("warning: {}\n", guard_warnings.back()));
    }
    if (profile->state() == shell::ProfileLock::State::Busy)
        if (const auto ended = hand_over_or_wait(*profile, self))
            return *ended;
    for (const SocketPath socket_path : socket_paths) {
        const auto path = socket_path();
        auto claimed = path ? shell::SingleInstanceGuard::claim(*path, self)
                            : Result<shell::Claim>(std::unexpected(path.error()));
        if (!claimed) {
            guard_warnings.push_back(fmt::format("{} ({})", claimed.error().text, claimed.error().detail));
            write_standard_stream(StandardStream::Error, fmt::format("warning: {}\n", guard_warnings.back()));
            continue;
        }
        if (claimed->kind == shell::Claim::Kind::HandedOver) {
            // The running instance has our arguments.
            if (const auto line = second_start_line(claimed->answer, self.wants_address))
                write_standard_stream(StandardStream::Output, *line + "\n");
            return 0;
        }
        if (claimed->kind == shell::Claim::Kind::NotAnswering) {
            // A second program on the same profile would share its database and the tools' files.
            write_standard_stream(StandardStream::Error, not_answering_text(claimed->pid) + "\n");
            return 1;
        }
        guard = std::move(claimed->guard);
        break;
    }
    if (!guard)
        guard_warnings.emplace_back("running without the single-instance guard");

    std::optional<context::AppContext> context = build_context_on_large_stack();
    if (!context)
        return 101;

    auto front_end = choose_front_end(options, argc, argv);
    if (!front_end) {
        write_standard_stream(StandardStream::Error, fmt::format("error: the application failed to run: {} ({})\n", front_end.error().text,
                     front_end.error().detail));
        return 1;
    }
    int code = 0;
    bool restart = false;
    {
        // Filled by setup before the loop runs, which is before any command can arrive.
        auto command_context = std::make_shared<commands::Context>();
        shell::Shell shell(shell::shell_settings_from(*context), std::move(*front_end), command_handler(command_context));
        command_context->app = shell_app_handle(shell);
        if (guard)
            guard->listen(instance_answer(shell.front_end()), [app = command_context->app](shell::SecondStart start) {
                on_second_instance(*app, start.args);
            });
        shell.add_window_event_listener([&shell](const shell::WindowEvent& event) {
            dock_skill_overlay(shell.front_end(), event);
        });
        if (auto setup = setup_app(shell, *command_context, context->default_window_icon, std::move(install_link));
            !setup) {
            const auto& failure = setup.error();
            write_standard_stream(StandardStream::Error, fmt::format("error: start-up failed: {}{}\n", failure.text,
                         failure.detail.empty() ? "" : fmt::format(" ({})", failure.detail)));
            guard.reset();
            tell_start_failure(shell.front_end(), setup.error());
            return 1;
        }
        for (const auto& warning : guard_warnings)
            spdlog::warn("[single-instance] {}", warning);
        // What large passing work left free in the allocator goes back to the system.
        memory_return::trim_periodically();
        // Orphans taken in as subreaper (an opener's browser, what a tree's member left) that have
        // ended are reaped on every start and on this beat, so none lingers as a zombie for long.
        (void)TaskRuntime::shared().every(orphan_reap_period, [] { child_groups::reap_adopted(); });
        code = shell.run();
        restart = shell.restart_requested();
        // Once the exit has begun no later start is taken: it waits for this program to let go of
        // the profile and runs itself. The guard's thread may post to the shell, too.
        profile->mark_exiting();
        guard.reset();
        const bool ended = end_running_work(shell);
        // A command or a task still runs and may use the shell, the command context and any
        // static: none of them is destroyed under it.
        if (!ended)
            exit_without_teardown(finish(code, restart, args));
    }
    return finish(code, restart, args);
}

void exit_without_teardown(int status)
{
    if (auto* logger = spdlog::default_logger_raw())
        logger->flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace orvane::app
