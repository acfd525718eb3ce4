// The browser bridge: the front end for `orvane --browser` and for starts without a display. The
// pages are served on 127.0.0.1 to a browser; calls arrive by POST /ipc/invoke, events leave over
// the WebSocket /ipc/events, and windows are records whose every operation works and reports its
// window events. Only a client that shows the start's token (cookie or header) is served, and only
// under the bridge's own Host and Origin. Its I/O loop thread is the UI thread.
#pragma once
#include "shell/bridge/front_end.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvane::shell {

// What the event sockets may hold back for pages that read too slowly. A socket past `socket_bytes`
// is cut off (its page reconnects; the events meanwhile are gone), as is one whose queue has held
// more than `stall_bytes` while nothing of it was read for `stall_time`. Over all sockets together
// the queues hold at most `total_bytes`, an event that several sockets queue counted once: past it
// the sockets furthest behind are cut off, so a page that keeps reading keeps its socket.
struct EventQueueLimits {
    std::size_t socket_bytes = 32u << 20;
    std::size_t total_bytes = 64u << 20;
    std::size_t stall_bytes = 1u << 20;
    std::chrono::milliseconds stall_time{10000};
};

struct BrowserOptions {
    int port = 0;   // 0: a free port
    // Receives the one line that holds the address to open; unset: printed on standard output.
    std::function<void(const std::string& line)> announce;
};

class BrowserFrontEnd final : public FrontEnd {
public:
    // Binds 127.0.0.1:port at once, so the port is known before `run`.
    static Result<std::unique_ptr<BrowserFrontEnd>> create(BrowserOptions options);
    ~BrowserFrontEnd() override;

    int port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/?token=TOKEN"
    std::string address() const;
    // UI thread: how many pages hold the events socket open.
    std::size_t event_socket_count() const;
    // UI thread: the bytes the event sockets hold back together, each shared event once.
    std::size_t queued_event_bytes() const;
    // Before `run`: other bounds for the event sockets than the defaults.
    void set_event_limits(EventQueueLimits limits);
    // UI thread: another cap on the connections open at once than 256. At the cap a new connection
    // closes one waiting for its request, else the one whose answer has waited longest for its page
    // to read on, else it is refused.
    void set_connection_cap(int connections);

    void attach(FrontEndHost& host) override;
    void post_to_ui(std::function<void()> task) override;
    Result<> create_window(const WindowSpec& spec) override;
    std::vector<std::string> window_labels() const override;
    Result<WindowState> window_state(const std::string& label) const override;
    Result<> show(const std::string& label) override;
    Result<> hide(const std::string& label) override;
    Result<> set_focus(const std::string& label) override;
    Result<> set_always_on_top(const std::string& label, bool on) override;
    Result<> set_position(const std::string& label, int x, int y) override;
    Result<> set_size(const std::string& label, int width, int height) override;
    Result<> minimize(const std::string& label) override;
    Result<> set_maximized(const std::string& label, bool on) override;
    Result<> set_title(const std::string& label, const std::string& title) override;
    Result<> close(const std::string& label) override;
    Result<> start_dragging(const std::string& label) override;
    void send_to_pages(const std::string& label, const std::string& message_json) override;
    Result<> create_tray(TraySpec spec) override;
    // A browser cannot hand a page's chosen file over as a path, so there are no file dialogs, unless
    // ORVANE_TEST_DIALOG_ANSWER holds the user's answer: a path, a list of paths or null (cancelled)
    // for the file dialogs, a boolean for the message box (else it answers as dismissed).
    bool has_file_dialogs() const override;
    void file_dialog(const FileDialogSpec& spec,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void message_dialog(const std::string& title, const std::string& message, bool ask,
                        std::function<void(bool)> done) override;
    int run() override;
    void request_exit(int code) override;

private:
    struct Impl;
    explicit BrowserFrontEnd(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

inline Result<std::unique_ptr<BrowserFrontEnd>> make_browser_front_end(BrowserOptions options)
{
    return BrowserFrontEnd::create(std::move(options));
}

}  // namespace orvane::shell
