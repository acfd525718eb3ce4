/*
 * Keeps the windows in a table by label, with one shared web context and a tray beside it in Impl.
 * A call that names one window looks it up first and returns the lookup's error if the label is
 * unknown. create_window makes the context when it is first needed and gives each window a
 * callback that drops it from the table and, once the table is empty, asks for the exit.
 * request_exit stores the code and posts the quit to the loop, after which run returns that code.
 * attach must come before create_window, which fails without a host.
 */
#include "shell/gtk/gtk_front_end.h"

#include "shell/front_ends/webkit_environment.h"
#include "shell/front_ends/window_module.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/gtk_main_loop.h"
#include "shell/gtk/gtk_page_script.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_web_context.h"
#include "shell/gtk/gtk_web_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <utility>

namespace orvane::shell {

namespace {

constexpr const char* window_not_found = "window not found";

}  // namespace

struct GtkFrontEnd::Impl {
    FrontEndHost* host = nullptr;
    WebKitWebContext* context = nullptr;   // own reference; made with the first window
    std::map<std::string, std::shared_ptr<GtkWebWindow>> windows;
    // Null until create_tray succeeds.
    std::unique_ptr<GtkTray> tray;
    // Lets closures queued to the loop tell whether this front end still exists. UI thread.
    std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);
    // Atomic, so run can read what request_exit stored without a lock. The code is written before
    // the flag, so whoever sees the flag set also sees its code.
    std::atomic<int> exit_code{0};
    std::atomic<bool> exit_requested{false};
    bool dmabuf_turned_off = false;   // said in the log with the first window, once the log is open

    // The pointer is borrowed from the table. Count on it only while the entry stays there: the
    // closed callback erases it.
    Result<GtkWebWindow*> find(const std::string& label) const
    {
        auto found = windows.find(label);
        if (found == windows.end())
            return fail(window_not_found, label);
        return found->second.get();
    }

    // The window dialogs belong to: the active one, else any visible one, else none.
    GtkWindow* dialog_parent() const;
};

// Remembers the first visible toplevel and goes on looking for the active one. With A and B
// visible and B active, A is taken first and B then replaces it; with neither active, A stays.
GtkWindow* GtkFrontEnd::Impl::dialog_parent() const
{
    GtkWindow* parent = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // Popup windows such as menus are in GTK's list too and cannot serve as a parent.
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        if (gtk_window_is_active(window)) {
            parent = window;
            break;
        }
        if (!parent)
            parent = window;
    }
    // Frees the list nodes alone; the windows in it are not owned here.
    g_list_free(toplevels);
    return parent;
}

std::unique_ptr<GtkFrontEnd> GtkFrontEnd::create(int& argc, char**& argv)
{
    // Changes the process environment, so it runs before GTK starts and before a WebKit process
    // could inherit the old one.
    const bool dmabuf_turned_off = disable_dmabuf_renderer_unless_set();
    // Unlike gtk_init, this returns false without a display and does not end the program.
    if (!gtk_init_check(&argc, &argv))
        return nullptr;
    auto front_end = std::unique_ptr<GtkFrontEnd>(new GtkFrontEnd());
    front_end->m_impl->dmabuf_turned_off = dmabuf_turned_off;
    return front_end;
}

}  // namespace orvane::shell

// C linkage keeps the symbol name plain. The caller owns the returned object and gets null when no
// display could be opened.
extern "C" orvane::shell::FrontEnd* orvane_window_front_end(int* argc, char*** argv)
{
    return orvane::shell::GtkFrontEnd::create(*argc, *argv).release();
}

namespace orvane::shell {

GtkFrontEnd::GtkFrontEnd() : m_impl(std::make_unique<Impl>()) {}

GtkFrontEnd::~GtkFrontEnd()
{
    // Goes first: a closed callback that fires while the windows are cleared then finds nothing to
    // lock and leaves the map alone in the middle of its clearing.
    m_impl->alive.reset();
    m_impl->tray.reset();
    m_impl->windows.clear();
    // Released after the windows that were created with it.
    if (m_impl->context)
        g_object_unref(m_impl->context);
}

void GtkFrontEnd::attach(FrontEndHost& host)
{
    m_impl->host = &host;
}

void GtkFrontEnd::post_to_ui(std::function<void()> task)
{
    post_to_gtk_loop(std::move(task));
}

Result<> GtkFrontEnd::create_window(const WindowSpec& spec)
{
    if (!m_impl->host)
        return fail("无法创建窗口", "the front end is not attached");
    // The label is the key of the table, so two windows can never share one.
    if (m_impl->windows.contains(spec.label))
        return fail("窗口已存在", spec.label);
    // If making the context fails, the pointer stays null and the next create_window tries again.
    // Once made, it is kept even if the window below fails.
    if (!m_impl->context) {
        if (m_impl->dmabuf_turned_off)
            spdlog::info("[gtk] WEBKIT_DISABLE_DMABUF_RENDERER=1 set (it was unset): WebKit's DMA-BUF renderer "
                         "leaves the window blank with some drivers; set the variable to 0 to use it");
        m_impl->context = TRY(create_app_web_context(*m_impl->host));
    }
    // Weak, so a window's callback does not keep the token alive past the destructor.
    std::weak_ptr<Impl*> alive = m_impl->alive;
    // The last window closed ends the program, as a desktop program does: with no window, and no
    // tray where the desktop has no indicator host, nothing would be left to reopen it or quit it,
    // and a second start would hand over to an instance that has nothing to show.
    auto window = TRY(GtkWebWindow::create(spec, m_impl->context, *m_impl->host, [this, alive](const std::string& label) {
        // `this` may be used only after the lock has succeeded.
        auto impl = alive.lock();
        if (!impl)
            return;
        (*impl)->windows.erase(label);
        // The flag check protects a code already chosen: after request_exit(3), closing the last
        // window must not replace 3 with 0.
        if ((*impl)->windows.empty() && !(*impl)->exit_requested) {
            spdlog::info("[gtk] the last window closed, ending");
            request_exit(0);
        }
    }));
    // Entered only once creation has succeeded, so a failed window leaves its label free.
    m_impl->windows.emplace(spec.label, std::move(window));
    return {};
}

std::vector<std::string> GtkFrontEnd::window_labels() const
{
    std::vector<std::string> labels;
    // The map is ordered, so the labels come out sorted, not in order of creation.
    for (const auto& [label, window] : m_impl->windows)
        labels.push_back(label);
    return labels;
}

Result<WindowState> GtkFrontEnd::window_state(const std::string& label) const
{
    return TRY(m_impl->find(label))->state();
}

Result<> GtkFrontEnd::show(const std::string& label)
{
    TRY(m_impl->find(label))->show();
    return {};
}

Result<> GtkFrontEnd::hide(const std::string& label)
{
    TRY(m_impl->find(label))->hide();
    return {};
}

Result<> GtkFrontEnd::set_focus(const std::string& label)
{
    TRY(m_impl->find(label))->focus();
    return {};
}

Result<> GtkFrontEnd::set_always_on_top(const std::string& label, bool on)
{
    TRY(m_impl->find(label))->set_always_on_top(on);
    return {};
}

Result<> GtkFrontEnd::set_position(const std::string& label, int x, int y)
{
    TRY(m_impl->find(label))->set_position(x, y);
    return {};
}

Result<> GtkFrontEnd::set_size(const std::string& label, int width, int height)
{
    TRY(m_impl->find(label))->set_size(width, height);
    return {};
}

Result<> GtkFrontEnd::minimize(const std::string& label)
{
    TRY(m_impl->find(label))->minimize();
    return {};
}

Result<> GtkFrontEnd::set_maximized(const std::string& label, bool on)
{
    TRY(m_impl->find(label))->set_maximized(on);
    return {};
}

Result<> GtkFrontEnd::set_title(const std::string& label, const std::string& title)
{
    TRY(m_impl->find(label))->set_title(title);
    return {};
}

Result<> GtkFrontEnd::close(const std::string& label)
{
    TRY(m_impl->find(label))->close();
    return {};
}

Result<> GtkFrontEnd::start_dragging(const std::string& label)
{
    TRY(m_impl->find(label))->start_dragging();
    return {};
}

// An empty label addresses all windows. A label that matches none is no error: the message goes
// nowhere.
void GtkFrontEnd::send_to_pages(const std::string& label, const std::string& message_json)
{
    for (const auto& [window_label, window] : m_impl->windows)
        if (label.empty() || window_label == label)
            window->send_event(message_json);
}

Result<> GtkFrontEnd::collect_page_garbage(const std::string& label)
{
    TRY(m_impl->find(label))->collect_page_garbage();
    return {};
}

Result<> GtkFrontEnd::create_tray(TraySpec spec)
{
    // The new tray is complete before the assignment destroys the old one, so a failure leaves the
    // old tray in place.
    m_impl->tray = TRY(GtkTray::create(std::move(spec)));
    return {};
}

void GtkFrontEnd::file_dialog(const FileDialogSpec& spec,
                              std::function<void(std::optional<std::vector<std::string>>)> done)
{
    show_file_dialog(m_impl->dialog_parent(), spec, std::move(done));
}

void GtkFrontEnd::message_dialog(const std::string& title, const std::string& message, bool ask,
                                 std::function<void(bool)> done)
{
    show_message_dialog(m_impl->dialog_parent(), title, message, ask, std::move(done));
}

namespace {

// SIGTERM, SIGINT and SIGHUP quit the loop as the tray does while it runs. The first one removes
// all three sources, which gives the signals back their default action: a second one while
// exiting ends the process at once.
class QuitSignals {
public:
    explicit QuitSignals(GtkFrontEnd& front_end) : m_front_end(front_end)
    {
        // GLib runs these callbacks from the main loop, not inside the signal handler, so they may
        // log, allocate and take locks. Each source owns its Received and deletes it when removed.
        for (std::size_t i = 0; i < m_sources.size(); ++i)
            m_sources[i] = g_unix_signal_add_full(G_PRIORITY_DEFAULT, signals[i], &QuitSignals::on_signal,
                                                  new Received{this, signals[i]},
                                                  [](gpointer data) { delete static_cast<Received*>(data); });
    }
    ~QuitSignals() { remove(); }
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    static constexpr std::array<int, 3> signals = {SIGTERM, SIGINT, SIGHUP};
    struct Received {
        QuitSignals* self;
        int number;
    };

    // GLib keeps `data` alive until this returns, though `remove` destroys its source.
    static gboolean on_signal(gpointer data)
    {
        const auto& received = *static_cast<const Received*>(data);
        spdlog::info("[shell] SIG{} received, quitting", sigabbrev_np(received.number));
        received.self->remove();
        received.self->m_front_end.request_exit(0);
        // `remove` has already destroyed this source, so the value only agrees with that.
        return G_SOURCE_REMOVE;
    }

    void remove()
    {
        // Each id is zeroed as it is removed, so the destructor's second call skips it; GLib
        // complains about removing an id it no longer knows.
        for (guint& source : m_sources)
            if (source != 0)
                g_source_remove(std::exchange(source, 0));
    }

    GtkFrontEnd& m_front_end;
    std::array<guint, 3> m_sources{};
};

}  // namespace

// The signal sources live as long as this call. If request_exit(2) came before it, the loop is
// never entered and 2 is returned at once; the posted quit cannot be relied on for that, as it
// does nothing if it runs while no loop is active.
int GtkFrontEnd::run()
{
    QuitSignals quit_signals(*this);
    if (!m_impl->exit_requested)
        gtk_main();
    return m_impl->exit_code;
}

// The host is told first, before the flag is set. A repeated request tells it again, and the later
// code wins.
void GtkFrontEnd::request_exit(int code)
{
    if (m_impl->host)
        m_impl->host->on_exit_requested();
    m_impl->exit_code = code;
    m_impl->exit_requested = true;
    // Posted because gtk_main_quit belongs on the loop's thread. The level check covers a task
    // that runs outside gtk_main, where there is no loop to quit.
    post_to_gtk_loop([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

void GtkFrontEnd::snapshot_png(const std::string& label, std::filesystem::path png,
                               std::function<void(Result<>)> done)
{
    auto window = m_impl->find(label);
    // With no return value to carry the error, an unknown label is answered through `done`, before
    // this call returns.
    if (!window) {
        done(fail(window.error()));
        return;
    }
    (*window)->snapshot_png(std::move(png), std::move(done));
}

}  // namespace orvane::shell
