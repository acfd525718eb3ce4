// The primitives a front end supplies: windows by label, events into the pages, the tray, dialogs
// and the loop. The bridge logic (invoke keys, the permission check, the facilities, the command
// thread) lives once, in Shell; the GTK window and the browser bridge implement only this.
#pragma once
#include "core/result.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

struct WindowSpec {
    std::string label;
    std::string url = "index.html";     // a page of the program's own, or an absolute URL
    std::string title;
    double width = 800, height = 600;    // logical pixels
    std::optional<double> min_width, min_height;   // logical pixels; unset: no minimum of its own
    std::optional<int> x, y;             // logical position; unset with `center` false: the system's choice
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true;
    bool always_on_top = false, skip_taskbar = false, transparent = false;
    bool devtools = false;
    std::uint32_t background_rgba = 0xFFFFFFFF;   // 0xRRGGBBAA
};

// Physical pixels. In browser mode these are the records the bridge keeps.
struct WindowState {
    std::string label;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = true, focused = false, minimized = false, maximized = false, always_on_top = false;
    double scale_factor = 1.0;
};

// Focused and Blurred carry the new focus state; Moved and Resized follow any change of geometry.
enum class WindowEventKind { Focused, Blurred, Moved, Resized, CloseRequested, Destroyed };
struct WindowEvent {
    WindowEventKind kind;
    std::string label;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};
struct TraySpec {
    std::vector<TrayMenuItem> items;
    std::vector<std::uint8_t> icon_rgba;  // width × height × 4 bytes
    int icon_width = 0, icon_height = 0;
    std::function<void(const std::string& item_id)> on_menu;   // UI thread
    std::function<void()> on_activate;                         // the icon's own click, where the host has one
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;   // without the dot
};
struct FileDialogSpec {
    enum class Kind { Open, Save, Folder } kind = Kind::Open;
    std::string title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;
};

// One call from a page, as a front end received it, before any check.
struct PageCall {
    std::string window_label;   // the calling window
    bool local_origin = false;  // the page came from the program's own origin
    std::string key;            // the invoke key the page was given
    std::string cmd;            // "get_app_version", "plugin:window|show"
    std::string args_json;      // "{}" when none
    std::function<void(bool ok, std::string value_or_error_json)> reply;  // any thread, at most once
};

// A served file of the program's own origin.
struct AssetResponse {
    int status = 200;
    std::string body;
    std::string mime_type;
    std::optional<std::string> content_security_policy;   // HTML pages only
};

// What Shell offers its front end. The front end calls these on its UI thread.
class FrontEndHost {
public:
    virtual ~FrontEndHost() = default;
    virtual void on_page_call(PageCall call) = 0;
    virtual void on_window_event(const WindowEvent& event) = 0;
    // The key every page of this start is given, and checked on each call.
    virtual const std::string& invoke_key() const = 0;
    virtual AssetResponse serve_asset(std::string_view path) const = 0;
    // The loop was asked to end (a quit, a signal, the last window closed): the exit begins here,
    // before the loop returns. Any thread; called again for each later request.
    virtual void on_exit_requested() {}
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Called once by Shell before `run`.
    virtual void attach(FrontEndHost& host) = 0;

    // Any thread; never waits. The closure runs on the UI thread.
    virtual void post_to_ui(std::function<void()> task) = 0;

    // UI thread, all of the window calls. A missing label is an error ("window not found").
    virtual Result<> create_window(const WindowSpec& spec) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<WindowState> window_state(const std::string& label) const = 0;
    virtual Result<> show(const std::string& label) = 0;
    virtual Result<> hide(const std::string& label) = 0;
    virtual Result<> set_focus(const std::string& label) = 0;
    virtual Result<> set_always_on_top(const std::string& label, bool on) = 0;
    virtual Result<> set_position(const std::string& label, int x, int y) = 0;       // physical
    virtual Result<> set_size(const std::string& label, int width, int height) = 0;  // physical
    virtual Result<> minimize(const std::string& label) = 0;
    virtual Result<> set_maximized(const std::string& label, bool on) = 0;
    virtual Result<> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<> close(const std::string& label) = 0;
    virtual Result<> start_dragging(const std::string& label) = 0;

    // UI thread. Sends an already serialised message to the page(s) of a window, or of every window
    // when `label` is empty. The message is the JSON text the page's ipc layer reads.
    virtual void send_to_pages(const std::string& label, const std::string& message_json) = 0;

    // UI thread. Lets the page of a window give back the memory of what it no longer shows, where
    // its engine holds that until later; a browser manages its own.
    virtual Result<> collect_page_garbage(const std::string& label) { (void)label; return {}; }

    // UI thread. A missing tray host is not an error.
    virtual Result<> create_tray(TraySpec spec) = 0;

    // Whether file_dialog can ask the user at all: a window can, a page in a browser cannot.
    virtual bool has_file_dialogs() const { return true; }
    // UI thread; the answer comes later, on the UI thread: the chosen paths, or none when cancelled.
    virtual void file_dialog(const FileDialogSpec& spec,
                             std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // UI thread; `done(true)` for OK/Yes.
    virtual void message_dialog(const std::string& title, const std::string& message, bool ask,
                                std::function<void(bool)> done) = 0;

    // Runs the loop on the calling thread, which becomes the UI thread; returns the exit code that
    // `request_exit` asked for.
    virtual int run() = 0;
    // Any thread. Tells the host (on_exit_requested) before the loop is asked to end.
    virtual void request_exit(int code) = 0;
};

}  // namespace orvane::shell
