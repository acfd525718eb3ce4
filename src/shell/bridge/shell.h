// The bridge logic, once for both front ends: the invoke key, the decision on each page call, the
// one command thread for application commands, the facilities the pages use, events to the pages
// and window events to the program's listeners.
#pragma once
#include "core/program_version.h"
#include "shell/bridge/command_message.h"
#include "shell/bridge/front_end.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// How one page call is to be handled; made by ShellSettings::decide from the permission table.
struct CallVerdict {
    enum class Kind {
        Drop,      // wrong invoke key: reported on standard error, never answered
        Dispatch,  // an application command: queued to the command thread
        Facility,  // a facility command the table grants to the calling window
        Refused,   // answered with `refusal`
    };
    Kind kind = Kind::Refused;
    std::string refusal;
    // Facility: whether a path lies inside the scopes of the matching grants (the text-file commands).
    std::function<bool(const std::filesystem::path&)> path_allowed;
};

// What the shell needs of the application context, as plain values and functions, so that the shell
// does not depend on how the table and the assets are stored. Read-only once the shell runs.
struct ShellSettings {
    std::string product_name = "Orvane";
    std::string version = std::string(program_version);
    std::string identifier = "com.orvane.app";
    WindowSpec main_window;
    // Any thread: the decision on a call, given the key this start handed out.
    std::function<CallVerdict(const PageCall& call, const std::string& expected_key)> decide;
    // Any thread: a file of the program's own origin.
    std::function<AssetResponse(std::string_view path)> serve;
    std::string updater_endpoint;
    // The endpoint came from the environment (tests): plain http to 127.0.0.1 is then allowed.
    bool updater_endpoint_overridden = false;
    std::string updater_pubkey;   // base64 of the minisign public-key file updates are checked against
};

using WindowEventListener = std::function<void(const WindowEvent&)>;

class Shell final : public FrontEndHost {
public:
    // The handler receives every application command on the command thread.
    Shell(ShellSettings settings, std::unique_ptr<FrontEnd> front_end, CommandHandler handler);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Main thread, once: installs the event sink, creates the main window, runs the loop until an
    // exit is requested and returns its code. The command thread still runs: see stop_commands.
    int run();
    // When the exit began (the front end's first exit request), or none while none came.
    std::optional<std::chrono::steady_clock::time_point> exit_requested_at() const;
    // Lets the command thread finish what is queued, for at most `grace` (CommandQueue::stop).
    // The destructor does it too, with the queue's default grace, when this was not called.
    void stop_commands(std::chrono::milliseconds grace);
    // After stop_commands: whether the command thread was left running a command that outlasted
    // its grace. That command may still use the shell and what it captured, so the process must
    // then end without destroying them (app::exit_without_teardown).
    bool command_thread_abandoned() const;

    // Any thread. Listeners are called on the UI thread for every event of every window, in the
    // order they were added.
    void add_window_event_listener(WindowEventListener listener);

    // Any thread; never waits.
    void post_to_ui(std::function<void()> task);
    void run_on_command_thread(std::function<void()> work);
    // Any thread: sends {"event": NAME, "payload": P} to the pages of `label`, or of every window
    // when `label` is empty. `payload_json` is already serialised.
    void send_event(std::string_view event, std::string payload_json, std::string label = {});
    void request_exit(int code);
    // Ends the loop with code 0; `run`'s caller then starts the program again (restart_requested).
    void request_restart();
    bool restart_requested() const;

    // UI thread only: the window, tray and dialog primitives.
    FrontEnd& front_end();
    // UI thread only. A file the user chose in one of the program's own open or save dialogs: the
    // text-file facility reads and writes it also outside its folders, since the user named it.
    // The last 64 chosen are kept.
    void remember_chosen_file(const std::filesystem::path& path);
    bool was_chosen(const std::filesystem::path& path) const;
    const ShellSettings& settings() const;

    // FrontEndHost, called by the front end on the UI thread.
    void on_page_call(PageCall call) override;
    void on_window_event(const WindowEvent& event) override;
    const std::string& invoke_key() const override;
    // The preview frame's document, else a file from the settings.
    AssetResponse serve_asset(std::string_view path) const override;
    // From here no child of the program starts (core/process/child_groups.h). Any thread.
    void on_exit_requested() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::shell
