// One GTK window with its web view: built from a WindowSpec, it serves the window operations of
// FrontEnd, reports its window events, and carries the page bridge (calls in through the script
// message handler, answers and events out through calls of page functions). UI thread, unless a
// function says otherwise.
#pragma once
#include "core/result.h"
#include "shell/bridge/front_end.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace orvane::shell {

class GtkWebWindow : public std::enable_shared_from_this<GtkWebWindow> {
public:
    // Creates the window and starts loading its page. `on_destroyed` runs (from an idle callback,
    // never inside a GTK signal) once the native window is gone, closed by the user or by `close`.
    static Result<std::shared_ptr<GtkWebWindow>> create(const WindowSpec& spec, WebKitWebContext* context,
                                                        FrontEndHost& host,
                                                        std::function<void(const std::string& label)> on_destroyed);
    ~GtkWebWindow();
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    const std::string& label() const;
    WindowState state() const;

    void show();
    void hide();
    void focus();
    void set_always_on_top(bool on);
    void set_position(int x, int y);           // physical pixels
    void set_size(int width, int height);      // physical pixels
    void minimize();
    void set_maximized(bool on);
    void set_title(const std::string& title);
    void close();
    void start_dragging();

    // Hands the page the answer to its call `id_json` (JSON text): `value_json` is the value, or the
    // error when `ok` is false. Errors of the page are logged.
    void reply(const std::string& id_json, bool ok, const std::string& value_json);
    // Hands the page the event `message_json` ({"event":…,"payload":…}). Errors of the page are logged.
    void send_event(const std::string& message_json);
    // Asks the page's web process to collect its script heap now: what a page let go of (a left
    // conversation) is otherwise kept until the engine's next full collection, which an idle page
    // never causes. At most one every 10 s; a later request waits for its turn.
    void collect_page_garbage();
    // Paints the visible page into a PNG file; `done` runs later on the UI thread.
    void snapshot_png(std::filesystem::path png, std::function<void(Result<>)> done);

    struct Impl;

private:
    explicit GtkWebWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvane::shell
