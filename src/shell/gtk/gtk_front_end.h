// The desktop front end: GTK 3 windows with a WebKitGTK page each, all in one web context whose
// pages come from the scheme "orvane" (origin "orvane://app"), an Ayatana indicator for the tray,
// and GTK's native dialogs. Its UI thread is the thread that calls `run` (the GTK main loop).
#pragma once
#include "shell/bridge/front_end.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvane::shell {

class GtkFrontEnd final : public FrontEnd {
public:
    // Initialises GTK with the program's arguments (GTK takes its own out of them). Null when no
    // display can be opened, so the caller falls back to the browser bridge. Main thread, once.
    static std::unique_ptr<GtkFrontEnd> create(int& argc, char**& argv);
    ~GtkFrontEnd() override;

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
    Result<> collect_page_garbage(const std::string& label) override;
    // The indicator reports no click on its icon, so `on_activate` is never called: the host's
    // secondary activation (its middle click) activates the first menu item instead, which reaches
    // `on_menu` like choosing that item.
    Result<> create_tray(TraySpec spec) override;
    void file_dialog(const FileDialogSpec& spec,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void message_dialog(const std::string& title, const std::string& message, bool ask,
                        std::function<void(bool)> done) override;
    int run() override;
    void request_exit(int code) override;

    // UI thread. Paints the visible page of a window into a PNG file; `done` gets the outcome later
    // on the UI thread.
    void snapshot_png(const std::string& label, std::filesystem::path png, std::function<void(Result<>)> done);

private:
    struct Impl;
    GtkFrontEnd();
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::shell
