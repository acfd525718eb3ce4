/*
 * Routes page calls and events between the front end, one command queue and the program.
 * `on_page_call` asks the settings for a verdict, then drops or refuses the call, queues it for
 * the command handler, or runs a facility at once on the calling thread. In the other direction
 * `send_event` builds a JSON message on its caller's thread and posts the delivery to the UI
 * thread. Queued commands hold a pointer to the shell, so the queue is stopped before the members
 * are destroyed.
 */
#include "shell/bridge/shell.h"

#include "core/events.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/process/child_groups.h"
#include "core/standard_streams.h"
#include "shell/bridge/command_queue.h"
#include "shell/bridge/preview_frame.h"
#include "shell/bridge/random_token.h"
#include "shell/facilities/facility.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

namespace orvane::shell {

// `commands` is declared after `front_end` and `handler`, so it is destroyed before them; the
// destructor stops it even earlier, while `mutex` and `listeners` also still exist.
struct Shell::Impl {
    ShellSettings settings;
    std::unique_ptr<FrontEnd> front_end;
    CommandHandler handler;
    const std::string key = random_url_safe_token(24);   // 192 bits, one per start
    CommandQueue commands;
    std::atomic<bool> restart{false};
    // Steady-clock ticks when the exit began; 0 until then.
    std::atomic<std::chrono::steady_clock::rep> exit_requested{0};
    std::mutex mutex;
    std::vector<WindowEventListener> listeners;   // guarded by mutex
    std::deque<std::filesystem::path> chosen_files;   // UI thread; normalised, newest last
};

Shell::Shell(ShellSettings settings, std::unique_ptr<FrontEnd> front_end, CommandHandler handler)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->settings = std::move(settings);
    m_impl->front_end = std::move(front_end);
    m_impl->handler = std::move(handler);
    // Comes last: from here the front end holds the host and can call it, so the settings and
    // handler must be in place.
    m_impl->front_end->attach(*this);
}

void Shell::remember_chosen_file(const std::filesystem::path& path)
{
    constexpr std::size_t kept = 64;
    if (!path.is_absolute())
        return;
    auto& chosen = m_impl->chosen_files;
    // Normalised by text alone, without touching the disk: "/a/b/../c.txt" is kept as "/a/c.txt",
    // the form `was_chosen` also compares. A file chosen twice takes two places, and the 65th
    // entry pushes out the oldest.
    chosen.push_back(path.lexically_normal());
    if (chosen.size() > kept)
        chosen.pop_front();
}

bool Shell::was_chosen(const std::filesystem::path& path) const
{
    if (!path.is_absolute())
        return false;
    const auto normal = path.lexically_normal();
    return std::ranges::find(m_impl->chosen_files, normal) != m_impl->chosen_files.end();
}

Shell::~Shell()
{
    // Commands may still hold answers that reach into the front end: finish them first.
    m_impl->commands.stop();
    set_event_sink(nullptr);
}

int Shell::run()
{
    // Set before the window exists, so that events raised while it is created already have a way
    // out. The sink captures `this` and must not be called once the shell is gone.
    set_window_event_sink([this](std::string_view window, std::string_view event, std::string payload_json) {
        send_event(event, std::move(payload_json), std::string(window));
    });
    if (auto created = m_impl->front_end->create_window(m_impl->settings.main_window); !created) {
        spdlog::error("[shell] main window: {} ({})", created.error().text, created.error().detail);
        write_standard_stream(StandardStream::Error, fmt::format("error: the main window could not be created: {}\n", created.error().text));
        set_event_sink(nullptr);
        m_impl->commands.stop();
        return 1;
    }
    const int code = m_impl->front_end->run();
    set_event_sink(nullptr);
    return code;
}

void Shell::on_exit_requested()
{
    // A command still queued, or a task it starts, must not start a child that exit would then
    // have to end (or miss): the registry closes at the request, not when the loop has returned.
    child_groups::close();
    auto expected = std::chrono::steady_clock::rep{0};
    // Swaps only while the value is still 0, so a second request leaves the time of the first in
    // place.
    m_impl->exit_requested.compare_exchange_strong(expected, std::chrono::steady_clock::now().time_since_epoch().count());
}

std::optional<std::chrono::steady_clock::time_point> Shell::exit_requested_at() const
{
    const auto ticks = m_impl->exit_requested.load();
    if (ticks == 0)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

void Shell::stop_commands(std::chrono::milliseconds grace)
{
    m_impl->commands.stop(grace);
}

bool Shell::command_thread_abandoned() const
{
    return m_impl->commands.abandoned();
}

void Shell::add_window_event_listener(WindowEventListener listener)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->listeners.push_back(std::move(listener));
}

void Shell::post_to_ui(std::function<void()> task)
{
    m_impl->front_end->post_to_ui(std::move(task));
}

void Shell::run_on_command_thread(std::function<void()> work)
{
    m_impl->commands.push(std::move(work));
}

void Shell::send_event(std::string_view event, std::string payload_json, std::string label)
{
    // The name is escaped as JSON but the payload goes in as it is, so it must be valid JSON.
    // Event "saved" with an empty payload gives {"event":"saved","payload":null}.
    std::string message = fmt::format(R"({{"event":{},"payload":{}}})", dump_json(json(std::string(event))),
                                      payload_json.empty() ? "null" : payload_json);
    post_to_ui([this, label = std::move(label), message = std::move(message)] {
        m_impl->front_end->send_to_pages(label, message);
    });
}

void Shell::request_exit(int code)
{
    m_impl->front_end->request_exit(code);
}

void Shell::request_restart()
{
    m_impl->restart = true;
    m_impl->front_end->request_exit(0);
}

bool Shell::restart_requested() const
{
    return m_impl->restart;
}

FrontEnd& Shell::front_end()
{
    return *m_impl->front_end;
}

const ShellSettings& Shell::settings() const
{
    return m_impl->settings;
}

const std::string& Shell::invoke_key() const
{
    return m_impl->key;
}

AssetResponse Shell::serve_asset(std::string_view path) const
{
    // Checked first, so a file of the same path in the settings cannot take the place of the
    // preview document and its policy.
    if (path == preview_frame_path)
        return preview_frame_asset();
    if (!m_impl->settings.serve)
        return AssetResponse{404, "", "text/plain", std::nullopt};
    return m_impl->settings.serve(path);
}

void Shell::on_window_event(const WindowEvent& event)
{
    std::vector<WindowEventListener> listeners;
    {
        std::lock_guard lock(m_impl->mutex);
        // Copied so that listeners run without the lock: one may add another listener without
        // deadlock, and the new one first hears the next event.
        listeners = m_impl->listeners;
    }
    for (const auto& listener : listeners)
        listener(event);
}

namespace {

// The page's arguments as an object; anything that is not one (or no text at all) is an empty object.
json argument_object(const std::string& args_json)
{
    json args = parse_json(args_json).value_or(json());
    return args.is_object() ? args : json::object();
}

}  // namespace

void Shell::on_page_call(PageCall call)
{
    // Decided before anything is moved out of `call`, as the decision reads its fields. Without a
    // `decide` function every call is refused.
    CallVerdict verdict = m_impl->settings.decide
                              ? m_impl->settings.decide(call, m_impl->key)
                              : CallVerdict{CallVerdict::Kind::Refused, "Command " + call.cmd + " not allowed by ACL", {}};
    Responder responder(std::move(call.reply));
    switch (verdict.kind) {
    case CallVerdict::Kind::Drop:
        // Standard error may end up in a log the user shares: the received key is masked, and
        // nothing of the expected one is shown.
        write_standard_stream(StandardStream::Error, fmt::format("[ipc] dropped a call with a wrong invoke key (received {}): {}\n",
                                                                  mask_secret(call.key), call.cmd));
        return;
    case CallVerdict::Kind::Refused:
        responder.reject(verdict.refusal);
        return;
    case CallVerdict::Kind::Dispatch: {
        // Copied before the capture below moves `call.cmd` away; the queue gets its own copy of
        // the name.
        std::string command_name = call.cmd;
        m_impl->commands.push([this, name = std::move(call.cmd), args = std::move(call.args_json),
                               label = std::move(call.window_label), responder]() mutable {
            // `name` is copied, not moved, because the error paths below still need it. Empty
            // arguments become "{}"; other text goes to the handler unparsed, unlike a facility's.
            CommandMessage message{name, args.empty() ? "{}" : std::move(args), std::move(label), responder};
            bool handled = false;
            try {
                // A missing handler counts as not handled, so the page still gets its "not found"
                // answer.
                handled = m_impl->handler && m_impl->handler(message);
            } catch (const std::exception& error) {
                // The dispatcher's frame answers its own failures; this only keeps the page from waiting.
                spdlog::error("[shell] command {} threw: {}", name, error.what());
                responder.reject(fmt::format("命令执行失败: {}", name));
                return;
            }
            if (!handled)
                responder.reject(fmt::format("Command {} not found", name));
        }, std::move(command_name));
        return;
    }
    case CallVerdict::Kind::Facility:
        break;
    }
    // "plugin:NAME|command"
    const std::string_view name(call.cmd);
    // For "plugin:fs|write_text_file" the bar is at 9, so `substr(7, 2)` gives "fs" and the text
    // after the bar is the command. The prefix holds no bar, so `bar - 7` cannot go below zero. A
    // name without prefix or bar leaves the facility name empty, which is answered as not found.
    const auto bar = name.find('|');
    const std::string_view facility_name =
        name.starts_with("plugin:") && bar != std::string_view::npos ? name.substr(7, bar - 7) : std::string_view{};
    // `call.cmd` is copied rather than moved: `name` and `facility_name` point into it, and the
    // error text below needs it.
    FacilityCall facility_call{bar == std::string_view::npos ? call.cmd : std::string(name.substr(bar + 1)),
                               argument_object(call.args_json), std::move(call.window_label),
                               std::move(verdict.path_allowed), responder};
    const Facility facility = find_facility(facility_name);
    if (!facility) {
        answer_unknown(facility_call);
        return;
    }
    // Refused before any facility judges the path against the window's grants.
    if (path_argument_holds_nul(facility_call.args)) {
        responder.reject("路径含有 NUL 字符");
        return;
    }
    try {
        facility(*this, facility_call);
    } catch (const std::exception& error) {
        // A malformed argument (a number where text belongs) is the page's mistake: answer it.
        spdlog::error("[shell] {} failed: {}", call.cmd, error.what());
        responder.reject(fmt::format("参数错误: {}", call.cmd));
    }
}

}  // namespace orvane::shell
