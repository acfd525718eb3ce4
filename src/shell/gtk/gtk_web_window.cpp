/*
 * Builds a GTK window around one WebKit view and carries calls between the page and the
 * FrontEndHost. A page call arrives as a script message, is parsed into a PageCall and handed to
 * the host; the answer returns through the GTK loop as a script run in the page. GTK signals keep
 * the shared Impl up to date and become window events for the host. The signal handlers hold a raw
 * pointer to Impl, so they are disconnected before it is freed, and window and view turn null at
 * destruction, which the public methods test before they touch GTK. Geometry crosses the public
 * interface in physical pixels, while GTK works in logical ones.
 */
#include "shell/gtk/gtk_web_window.h"

#include "core/json.h"
#include "platform/open_with_system.h"
#include "shell/front_ends/window_fit.h"
#include "shell/gtk/gtk_file_drop.h"
#include "shell/gtk/gtk_main_loop.h"
#include "shell/gtk/gtk_navigation.h"
#include "shell/gtk/gtk_page_script.h"

#include <cairo.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace orvane::shell {

// The state shared by the public methods and the signal handlers. Its address is given to GTK as
// callback data before the owner exists; moving the unique_ptr into the owner leaves that address
// unchanged.
struct GtkWebWindow::Impl {
    std::string label;
    // Not owned: report and on_message use it without a check, so the host has to outlive the
    // window's signals.
    FrontEndHost* host = nullptr;
    std::function<void(const std::string&)> on_destroyed;
    std::weak_ptr<GtkWebWindow> self;   // set once the owner exists; replies hold it, never the window

    // Both pointers are borrowed from GTK: the view belongs to the window as its child, and
    // on_destroy clears the two together.
    GtkWidget* window = nullptr;        // null once destroyed
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;   // own reference
    bool resizable = true;
    // What the window manager last told on_window_state and the focus handlers; always_on_top also
    // takes the wanted value as soon as it is set.
    bool always_on_top = false, focused = false, minimized = false, maximized = false;
    // The geometry last reported, physical pixels: Moved and Resized follow changes of these.
    int x = 0, y = 0, width = 0, height = 0;
    // The page's last collection (monotonic µs; 0 for none yet) and the one waiting for its turn.
    gint64 last_collection = 0;
    // A GLib source id, 0 when no timer is pending. The timer holds a raw Impl pointer, so the
    // destructor has to remove it.
    guint waiting_collection = 0;

    // The fallback of 1.0 after destruction keeps the conversions below from dividing by zero.
    double scale() const { return window ? gtk_widget_get_scale_factor(window) : 1.0; }
    // Outer position and size in logical pixels: the frame when the window is on screen.
    GdkRectangle outer_logical() const;
    // Called from GTK signals: nothing may be thrown back into GTK.
    void report(WindowEventKind kind) const
    {
        try {
            host->on_window_event(WindowEvent{kind, label});
        } catch (const std::exception& error) {
            spdlog::error("[gtk] window event of {}: {}", label, error.what());
        }
    }
    void on_message(const char* text);
};

namespace {

// The two conversions round to the nearest pixel and do not always undo each other: 101 physical
// pixels at a scale of 2 are 50.5 logical, rounded to 51, which converts back to 102.
int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }
int logical(int physical_pixels, double scale) { return static_cast<int>(std::lround(physical_pixels / scale)); }

// The monitor a new window opens on: the one at its position when it has one, else the one under
// the pointer (where GTK centres a window), else the primary one, else the first.
GdkMonitor* opening_monitor(GtkWidget* window, const WindowSpec& spec)
{
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!display)
        return nullptr;
    // A position counts only when both coordinates are given and centring is off, the same rule by
    // which create places the window. For a point outside every monitor GDK answers with a nearby
    // one.
    if (!spec.center && spec.x && spec.y)
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, *spec.x, *spec.y))
            return monitor;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y))
                return monitor;
        }
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Reads the colour as red, green, blue, alpha from the highest byte down: 0x336699FF becomes 0.2,
// 0.4, 0.6 and 1.0.
GdkRGBA to_gdk_rgba(std::uint32_t rgba)
{
    return GdkRGBA{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                   (rgba & 0xFF) / 255.0};
}

// The window's own background, shown before the web view paints. A CSS provider on the window alone,
// since GTK 3 has no other supported way to colour a window.
void set_window_background(GtkWidget* window, std::uint32_t rgba)
{
    const GdkRGBA colour = to_gdk_rgba(rgba);
    // CSS takes the colour channels as 0 to 255 but alpha as a fraction, so an alpha byte of 0x80
    // is written as 0.502. fmt ignores the locale here, so the decimal separator stays a point, as
    // CSS needs.
    const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}",
                                        (rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, colour.alpha);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference, so the provider lives on with the window.
    g_object_unref(provider);
}

// Turns a window's address into a full one. Text containing "://" passes unchanged; anything else
// is a path under the app's origin, with its leading slashes folded into one, so "chat.html" and
// "//chat.html" both end in "/chat.html" and an empty text gives the origin with a bare slash.
std::string page_uri(const std::string& url)
{
    if (url.find("://") != std::string::npos)
        return url;
    std::string_view path = url;
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return fmt::format("{}/{}", app_origin, path);
}

// Adds a script that runs at document start, before the page's own scripts, and in the top frame
// only, so an embedded frame does not get it. A null world means the page's main world; otherwise
// the script runs in the named isolated world.
void add_user_script(WebKitUserContentManager* manager, const std::string& source, const char* world)
{
    // Only the app's own documents get the bridge; the scripts check the origin again themselves.
    const char* allow[] = {"orvane://app/*", nullptr};
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// --- GTK and WebKit signal handlers; `data` is the window's Impl, alive while the signals are connected.

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    // The value belongs to the result and is not released here, while the text made from it below
    // is a copy that has to be freed. Catching the exception also lets that free run.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    try {
        static_cast<GtkWebWindow::Impl*>(data)->on_message(text);
    } catch (const std::exception& error) {
        spdlog::error("[gtk] page call: {}", error.what());
    }
    g_free(text);
}

// Returns FALSE, as the other event handlers here do, so that GTK's own handling of the event
// still runs.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& impl = *static_cast<GtkWebWindow::Impl*>(data);
    impl.focused = true;
    impl.report(WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& impl = *static_cast<GtkWebWindow::Impl*>(data);
    impl.focused = false;
    impl.report(WindowEventKind::Blurred);
    return FALSE;
}

// Turns GTK's configure events into Moved and Resized by comparing with the geometry last stored,
// since one event may carry either change, both or none. A window that goes from 1600 to 1800
// pixels wide at the same place reports Resized alone.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto& impl = *static_cast<GtkWebWindow::Impl*>(data);
    const GdkRectangle outer = impl.outer_logical();
    const double scale = impl.scale();
    const int x = physical(outer.x, scale), y = physical(outer.y, scale);
    const int width = physical(outer.width, scale), height = physical(outer.height, scale);
    const bool moved = x != impl.x || y != impl.y;
    const bool resized = width != impl.width || height != impl.height;
    // Stored before the reports, so that a configure event arising while the host handles one is
    // compared with the new geometry and does not report the same change twice.
    impl.x = x, impl.y = y, impl.width = width, impl.height = height;
    if (moved)
        impl.report(WindowEventKind::Moved);
    if (resized)
        impl.report(WindowEventKind::Resized);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto& impl = *static_cast<GtkWebWindow::Impl*>(data);
    impl.minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    impl.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    // Taken only when the event says this bit changed; an event about another state would
    // otherwise overwrite the value that create or set_always_on_top stored before the window
    // manager answered.
    if (event->changed_mask & GDK_WINDOW_STATE_ABOVE)
        impl.always_on_top = event->new_window_state & GDK_WINDOW_STATE_ABOVE;
    return FALSE;
}

// Reports while the window still exists; GTK's default handling then destroys it, which leads to
// on_destroy. The host is told of the close but has no way to stop it from here, since report
// returns nothing.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<GtkWebWindow::Impl*>(data)->report(WindowEventKind::CloseRequested);
    return FALSE;   // the close proceeds
}

// Keeps the window on the program's own pages: a web address a page tries to open, in place or in a
// new window, goes to the user's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // Decisions about responses stay with WebKit's default; only navigations and new windows are
    // judged here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A missing address is judged as an empty text, and the test of uri further down keeps it from
    // being handed to the system.
    const Navigation verdict = navigation_for(uri ? uri : "");
    // FALSE leaves the decision to WebKit, which then loads the page in this view. A request for a
    // new window is never let through, whatever the verdict.
    if (verdict == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (uri && verdict != Navigation::Refuse) {
        if (auto opened = platform::open_with_system(uri); !opened)
            spdlog::warn("[gtk] could not open {}: {}", uri, opened.error().detail);
    }
    return TRUE;
}

// The page's alert and confirm as the program's own message box: titled as the window and with
// Chinese buttons, where WebKit's default box is titled with the page's address. Answered
// asynchronously, so the loop goes on while it is open. Prompts keep WebKit's default.
void on_script_dialog_response(GtkDialog* dialog, int response, gpointer data)
{
    // An alert has no answer to set. For the other kinds only the OK button confirms: Cancel,
    // Escape and closing the box all arrive as other response codes. The answer has to be set
    // before the box is destroyed, because the destroy handler closes the script dialog and so
    // releases the waiting page.
    auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(script_dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
        webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also when the window goes with the box still open: the page's call then returns as cancelled.
void on_script_dialog_destroyed(GtkWidget*, gpointer data)
{
    auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
    // Closing lets the page's script continue; the unref then gives back the reference that
    // on_script_dialog took.
    webkit_script_dialog_close(script_dialog);
    webkit_script_dialog_unref(script_dialog);
}

// Returning TRUE tells WebKit that the dialog is handled here, FALSE that it should show its own.
// The box is only shown, not waited for: the answer comes later through the two handlers above.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer)
{
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT)
        return FALSE;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    // The message is passed as an argument of "%s" because GTK expects a printf format there; a
    // page text such as "50%s" would otherwise be read as one. The flag destroys the box along
    // with its parent, which ends the page's wait as well.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                               "%s", webkit_script_dialog_get_message(script_dialog));
    if (!alert)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (parent)
        gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
    gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
    // Keeps the script dialog alive after this handler returns. Without the reference WebKit would
    // finish it at once and the two handlers would be left with a dangling pointer.
    webkit_script_dialog_ref(script_dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_script_dialog_response), script_dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_script_dialog_destroyed), script_dialog);
    gtk_widget_show(dialog);
    return TRUE;
}

// Clears the pointers before reporting, so that calls the host makes in response to Destroyed do
// nothing instead of touching dead widgets. The posted function holds copies of the callback and
// the label, so it needs nothing of Impl when it runs. This handler does not run when the
// destructor closes the window, since the signals are disconnected first.
void on_destroy(GtkWidget*, gpointer data)
{
    auto& impl = *static_cast<GtkWebWindow::Impl*>(data);
    impl.window = nullptr;
    impl.view = nullptr;
    impl.report(WindowEventKind::Destroyed);
    // The owner may drop this object in on_destroyed: never inside the signal that is running.
    post_to_gtk_loop([on_destroyed = impl.on_destroyed, label = impl.label] {
        if (on_destroyed)
            on_destroyed(label);
    });
}

// The digits of `{"id":123,` at the start of a call's text, as the page's transport writes it.
std::optional<std::string> leading_call_id(std::string_view text)
{
    // Works on the raw text because the parser has refused it. A text starting with {"id":42,
    // gives "42"; an id that is missing, negative, quoted or not the first member gives none.
    constexpr std::string_view prefix = R"({"id":)";
    if (!text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    std::size_t digits = 0;
    // At most 16 digits are taken. With a 17-digit id the scan stops on another digit instead of
    // the comma, so the id is refused rather than cut short.
    while (digits < text.size() && digits < 16 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // The size is compared before the index is used, since the digits may run to the end of the
    // text.
    if (digits == 0 || digits == text.size() || text[digits] != ',')
        return std::nullopt;
    return std::string(text.substr(0, digits));
}

// Finishes a page function call. Its result is dropped; the callback is there so that a failing
// script leaves a trace in the log.
void on_called(GObject* view, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
        spdlog::warn("[gtk] page script failed: {}", error->message);
        g_error_free(error);
    }
    if (value)
        g_object_unref(value);
}

// A page function's arguments are texts (WebKit takes no boolean). GVariant takes UTF-8 only, and JSON from outside may carry
// invalid bytes, which become U+FFFD as the JSON writer would make them.
GVariant* text_argument(const std::string& text)
{
    // A zero byte within the given size also fails this check, so c_str() cannot silently cut a
    // text short here; such a text goes through the repair below. The returned variant is floating
    // and is taken over by the builder it is added to.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariant* argument = g_variant_new_string(valid);
    g_free(valid);
    return argument;
}

// Packs an answer as three texts, with ok as "true" or "false". An empty id or value becomes
// "null", because an empty text is not valid JSON for the page to parse.
GVariant* reply_arguments(const std::string& id_json, bool ok, const std::string& value_json)
{
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "id", text_argument(id_json.empty() ? "null" : id_json));
    g_variant_builder_add(&arguments, "{sv}", "ok", g_variant_new_string(ok ? "true" : "false"));
    g_variant_builder_add(&arguments, "{sv}", "value", text_argument(value_json.empty() ? "null" : value_json));
    return g_variant_builder_end(&arguments);
}

// Runs `body` in the page's main world as an async function of the names in `arguments` (a
// floating a{sv}, taken over). Calls run in the order they are made.
void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments)
{
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, on_called,
                                                   nullptr);
}

}  // namespace

// The window's outer rectangle, or all zeros once it is destroyed. Frame extents, which include
// the window manager's decorations, mean something only for a mapped window; before that GTK's own
// idea of position and size stands in.
GdkRectangle GtkWebWindow::Impl::outer_logical() const
{
    GdkRectangle outer{0, 0, 0, 0};
    if (!window)
        return outer;
    GdkWindow* native = gtk_widget_get_window(window);
    if (native && gtk_widget_get_mapped(window)) {
        gdk_window_get_frame_extents(native, &outer);
        return outer;
    }
    gtk_window_get_position(GTK_WINDOW(window), &outer.x, &outer.y);
    gtk_window_get_size(GTK_WINDOW(window), &outer.width, &outer.height);
    return outer;
}

// Checks one page message, builds a PageCall from it and hands it to the host. A message that is
// not a call is logged and dropped without an answer.
void GtkWebWindow::Impl::on_message(const char* text)
{
    if (!view)
        return;
    auto parsed = parse_json(text);
    // The parser's error is recognised by its text, so json_too_deep_text has to stay the very
    // text that parse_json reports for this case.
    if (!parsed && parsed.error().text == json_too_deep_text) {
        // The page's own calls start with their id, so the refusal can still reach the caller.
        if (const auto id = leading_call_id(text)) {
            // Answers the call as failed, with the refusal as a JSON string, without going through
            // the host.
            call_page_function(view, reply_function_body, reply_arguments(*id, false, dump_json(json(parsed.error().text))));
        }
        spdlog::warn("[gtk] a page message of {} is nested too deep", label);
        return;
    }
    // Text that fails to parse for another reason becomes a JSON null here, and so ends in the
    // "not a call" branch below.
    const json message = parsed.value_or(json());
    // contains has to come before the index: on a const JSON object, reading a missing key with []
    // is undefined behaviour.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        spdlog::warn("[gtk] a page message of {} is not a call", label);
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    PageCall call;
    call.window_label = label;
    // Taken from the address the view shows now, not from anything in the message, so a page
    // cannot claim the app's origin itself. A view without an address counts as foreign.
    call.local_origin = uri && is_app_origin_uri(uri);
    // A key that is missing or not a string becomes an empty one and goes on to the host like any
    // other; it is not judged here.
    call.key = message.value("key", json()).is_string() ? message["key"].get<std::string>() : std::string();
    call.cmd = message["cmd"].get<std::string>();
    // Missing and null arguments both become an empty object, so the host receives JSON text in
    // every case.
    call.args_json = message.contains("args") && !message["args"].is_null() ? dump_json(message["args"]) : "{}";
    // The id goes back as JSON text, parsed by the page.
    const std::string id = message.value("id", json()).dump(-1, ' ', true, json::error_handler_t::replace);
    // Holds the window weakly and looks it up only when the posted function runs: an answer that
    // comes after the window is gone is dropped, and a slow call does not keep the window alive.
    // The id is kept as ASCII JSON text, 7 as "7" and a missing one as "null".
    call.reply = [window = self, id](bool ok, std::string value_json) {
        post_to_gtk_loop([window, id, ok, value_json = std::move(value_json)] {
            if (auto alive = window.lock())
                alive->reply(id, ok, value_json);
        });
    };
    host->on_page_call(std::move(call));
}

// Builds the window in an order that matters: the message handler and the scripts are in place
// before the view exists, the signals are connected before the window is shown, and the page is
// loaded last, when replies can already find the owner.
Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(const WindowSpec& spec, WebKitWebContext* context,
                                                           FrontEndHost& host,
                                                           std::function<void(const std::string&)> on_destroyed)
{
    auto impl = std::make_unique<Impl>();
    impl->label = spec.label;
    impl->host = &host;
    impl->on_destroyed = std::move(on_destroyed);
    impl->resizable = spec.resizable;
    impl->always_on_top = spec.always_on_top;

    // The bridge: the handler lives in a world of its own, connected before it is registered.
    impl->manager = webkit_user_content_manager_new();
    g_signal_connect(impl->manager, fmt::format("script-message-received::{}", bridge_handler).c_str(),
                     G_CALLBACK(on_script_message), impl.get());
    if (!webkit_user_content_manager_register_script_message_handler_in_world(impl->manager, bridge_handler,
                                                                              bridge_world)) {
        // Released by hand because no GtkWebWindow exists yet whose destructor would do it.
        g_object_unref(impl->manager);
        return fail("无法创建窗口", "the page message handler could not be registered");
    }
    // The bridge has two halves: this script runs among the page's own scripts and gets the invoke
    // key and the label, while the forwarder runs in the isolated world, the one place where the
    // native message handler is registered.
    add_user_script(impl->manager, bridge_script(host.invoke_key(), spec.label), nullptr);
    add_user_script(impl->manager, forwarder_script(), bridge_world);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, spec.devtools);
    const char* console = std::getenv("ORVANE_WEBVIEW_CONSOLE");
    // Page console output goes to stdout only when the variable is exactly "1".
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console && std::strcmp(console, "1") == 0);

    // The view takes its own references to the settings and the manager. Impl keeps its reference
    // to the manager so that the destructor can still disconnect from it after the view is gone.
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              impl->manager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(impl->view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    accept_file_drops(GTK_WIDGET(impl->view));
    const GdkRGBA background = to_gdk_rgba(spec.background_rgba);
    webkit_web_view_set_background_color(impl->view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window = window;
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, spec.title.c_str());
    WindowSize size{static_cast<int>(std::lround(spec.width)), static_cast<int>(std::lround(spec.height))};
    // A window made for a large screen opens within a small one (or one at a scale of 2), buttons
    // and all; a fixed-size window keeps its size.
    if (spec.resizable)
        if (GdkMonitor* monitor = opening_monitor(window, spec)) {
            // GDK gives the work area in logical pixels, the unit of the specified size, so no
            // scale is applied: a monitor 3840 pixels wide at a scale of 2 offers at most 1920.
            GdkRectangle area{};
            gdk_monitor_get_workarea(monitor, &area);
            // Minimums are rounded up so that a fraction never falls below what was asked: 400.5
            // becomes 401. Zero stands for no minimum.
            const WindowSize minimum{spec.min_width ? static_cast<int>(std::ceil(*spec.min_width)) : 0,
                                     spec.min_height ? static_cast<int>(std::ceil(*spec.min_height)) : 0};
            size = fit_to_work_area(size, minimum, {area.width, area.height});
        }
    gtk_window_set_default_size(gtk_window, size.width, size.height);
    if (spec.min_width || spec.min_height) {
        // The window manager holds the user's resizing at the minimum, and GTK our own resizes.
        // -1: the content's own minimum on that side.
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width ? static_cast<int>(std::ceil(*spec.min_width)) : -1;
        geometry.min_height = spec.min_height ? static_cast<int>(std::ceil(*spec.min_height)) : -1;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // GTK sizes a window that is not resizable by its size request and does not follow the default
    // size, so the wanted size has to be given this way too.
    if (!spec.resizable)
        gtk_widget_set_size_request(window, static_cast<int>(std::lround(spec.width)),
                                    static_cast<int>(std::lround(spec.height)));
    gtk_window_set_resizable(gtk_window, spec.resizable);
    gtk_window_set_decorated(gtk_window, spec.decorations);
    gtk_window_set_deletable(gtk_window, spec.closable);
    gtk_window_set_keep_above(gtk_window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(gtk_window, spec.focus);
    if (spec.transparent) {
        // The visual has to be chosen before the window is realized. A screen without an alpha
        // channel has no such visual, and the window then keeps its default one.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    set_window_background(window, spec.background_rgba);
    // Centring wins over a position, and a lone x or y is ignored, leaving the placement to the
    // window manager.
    if (spec.center)
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    else if (spec.x && spec.y)
        gtk_window_move(gtk_window, *spec.x, *spec.y);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
    // Showing a window does not show its children, so the view is shown here; this holds for a
    // window that starts hidden as well.
    gtk_widget_show(GTK_WIDGET(impl->view));

    Impl* data = impl.get();
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), data);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), data);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), data);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);

    // The constructor is private, so make_shared cannot be used. The self pointer is set before
    // the load starts, since the replies to the page's first calls depend on it.
    std::shared_ptr<GtkWebWindow> owner(new GtkWebWindow(std::move(impl)));
    owner->m_impl->self = owner;
    webkit_web_view_load_uri(owner->m_impl->view, page_uri(spec.url).c_str());
    // A window that starts hidden has already begun to load its page, so a later show() need not
    // start it.
    if (spec.visible)
        gtk_widget_show(window);
    if (spec.visible && spec.focus)
        gtk_window_present(gtk_window);
    return owner;
}

GtkWebWindow::GtkWebWindow(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Takes apart whatever could still call back into Impl: the timer, the manager's signal and the
// window's signals. They are disconnected before gtk_widget_destroy, which emits "destroy" at
// once; on_destroy would otherwise run on an object being destroyed. Dropping the owner therefore
// sends the host no Destroyed event. When the window is already gone, only the first two steps
// apply.
GtkWebWindow::~GtkWebWindow()
{
    if (m_impl->waiting_collection)
        g_source_remove(m_impl->waiting_collection);
    if (m_impl->manager) {
        g_signal_handlers_disconnect_by_data(m_impl->manager, m_impl.get());
        g_object_unref(m_impl->manager);
    }
    if (m_impl->window) {
        g_signal_handlers_disconnect_by_data(m_impl->window, m_impl.get());
        gtk_widget_destroy(m_impl->window);
    }
}

const std::string& GtkWebWindow::label() const
{
    return m_impl->label;
}

// Reads the state afresh from GTK where it can. A destroyed window gives its label and leaves the
// other fields at their defaults.
WindowState GtkWebWindow::state() const
{
    WindowState state;
    state.label = m_impl->label;
    GtkWidget* window = m_impl->window;
    if (!window)
        return state;
    state.title = gtk_window_get_title(GTK_WINDOW(window)) ? gtk_window_get_title(GTK_WINDOW(window)) : "";
    state.scale_factor = m_impl->scale();
    const GdkRectangle outer = m_impl->outer_logical();
    state.x = physical(outer.x, state.scale_factor);
    state.y = physical(outer.y, state.scale_factor);
    state.width = physical(outer.width, state.scale_factor);
    state.height = physical(outer.height, state.scale_factor);
    state.visible = gtk_widget_get_visible(window);
    // Either source is enough: the flag from the focus events or GTK's own view of the active
    // window.
    state.focused = m_impl->focused || gtk_window_is_active(GTK_WINDOW(window));
    state.minimized = m_impl->minimized;
    state.maximized = m_impl->maximized || gtk_window_is_maximized(GTK_WINDOW(window));
    state.always_on_top = m_impl->always_on_top;
    return state;
}

void GtkWebWindow::show()
{
    if (m_impl->window)
        gtk_widget_show(m_impl->window);
}

void GtkWebWindow::hide()
{
    if (m_impl->window)
        gtk_widget_hide(m_impl->window);
}

// Presenting also shows a hidden window and restores a minimized one.
void GtkWebWindow::focus()
{
    if (m_impl->window)
        gtk_window_present(GTK_WINDOW(m_impl->window));
}

void GtkWebWindow::set_always_on_top(bool on)
{
    if (!m_impl->window)
        return;
    // Stored at once so that state() gives the wanted value; a later window state event corrects
    // it if the window manager reports a change.
    m_impl->always_on_top = on;
    gtk_window_set_keep_above(GTK_WINDOW(m_impl->window), on);
}

// Takes physical pixels, as state() gives them: at a scale of 2, position 300, 200 is passed to
// GTK as 150, 100.
void GtkWebWindow::set_position(int x, int y)
{
    if (!m_impl->window)
        return;
    const double scale = m_impl->scale();
    gtk_window_move(GTK_WINDOW(m_impl->window), logical(x, scale), logical(y, scale));
}

void GtkWebWindow::set_size(int width, int height)
{
    if (!m_impl->window)
        return;
    const double scale = m_impl->scale();
    // GTK accepts only positive sizes, so a width of 0 becomes 1. At a scale of 2, 1600 by 1200
    // becomes 800 by 600.
    const int logical_width = std::max(1, logical(width, scale)), logical_height = std::max(1, logical(height, scale));
    // A window that cannot be resized by the user takes its size from its size request.
    if (!m_impl->resizable)
        gtk_widget_set_size_request(m_impl->window, logical_width, logical_height);
    gtk_window_resize(GTK_WINDOW(m_impl->window), logical_width, logical_height);
}

void GtkWebWindow::minimize()
{
    if (m_impl->window)
        gtk_window_iconify(GTK_WINDOW(m_impl->window));
}

// A request to the window manager, as minimize() is: the stored flags change only when the window
// state event arrives.
void GtkWebWindow::set_maximized(bool on)
{
    if (!m_impl->window)
        return;
    if (on)
        gtk_window_maximize(GTK_WINDOW(m_impl->window));
    else
        gtk_window_unmaximize(GTK_WINDOW(m_impl->window));
}

void GtkWebWindow::set_title(const std::string& title)
{
    if (m_impl->window)
        gtk_window_set_title(GTK_WINDOW(m_impl->window), title.c_str());
}

void GtkWebWindow::close()
{
    // Like the user's close: delete-event (CloseRequested), then destroy (Destroyed).
    if (m_impl->window)
        gtk_window_close(GTK_WINDOW(m_impl->window));
}

// Hands the move over to the window manager, which follows the pointer from here on, so it has to
// be called while the primary button is held. The pointer's position is read now because no button
// event is passed in; without a seat or pointer nothing happens.
void GtkWebWindow::start_dragging()
{
    GtkWidget* window = m_impl->window;
    if (!window)
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

// Runs the page function that settles a call. An answer that arrives after the window was
// destroyed finds no view and is dropped.
void GtkWebWindow::reply(const std::string& id_json, bool ok, const std::string& value_json)
{
    if (m_impl->view)
        call_page_function(m_impl->view, reply_function_body, reply_arguments(id_json, ok, value_json));
}

// Sends the event as JSON text in a single argument; an empty message goes as "null" so that the
// text stays valid JSON.
void GtkWebWindow::send_event(const std::string& message_json)
{
    if (!m_impl->view)
        return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "message", text_argument(message_json.empty() ? "null" : message_json));
    call_page_function(m_impl->view, event_function_body, g_variant_builder_end(&arguments));
}

namespace {

// The message the program's web process extension (liborvane-page.so) answers with a collection.
constexpr const char* collect_garbage_message = "orvane.collect-garbage";
// A full collection takes tens of milliseconds of the page's thread: one at most every 10 s.
constexpr gint64 collection_interval_us = 10 * G_USEC_PER_SEC;

// Counts the interval from the sending, not from the end of the collection: the message is sent
// without a callback, so no answer is awaited.
void send_collection(GtkWebWindow::Impl& impl)
{
    impl.last_collection = g_get_monotonic_time();
    if (impl.view)
        webkit_web_view_send_message_to_page(impl.view, webkit_user_message_new(collect_garbage_message, nullptr),
                                             nullptr, nullptr, nullptr);
}

// Clears the id first, because returning G_SOURCE_REMOVE ends this source: a stale id would block
// later requests in collect_page_garbage and make the destructor remove a source that no longer
// exists.
gboolean on_collection_due(gpointer data)
{
    auto& impl = *static_cast<GtkWebWindow::Impl*>(data);
    impl.waiting_collection = 0;
    send_collection(impl);
    return G_SOURCE_REMOVE;
}

}  // namespace

// Sends the first request at once and merges those that follow too soon into one delayed
// collection. With the last one at 100 s, a call at 103 s starts a timer for the remaining 7 s,
// further calls until then do nothing, and a call at 115 s with no timer pending sends at once.
void GtkWebWindow::collect_page_garbage()
{
    if (!m_impl->view || m_impl->waiting_collection)
        return;
    const gint64 wait = m_impl->last_collection + collection_interval_us - g_get_monotonic_time();
    if (m_impl->last_collection == 0 || wait <= 0)
        return send_collection(*m_impl);
    // The division drops a fraction of a millisecond, so one is added to keep the timer from
    // firing early: 1500 µs become 2 ms.
    m_impl->waiting_collection = g_timeout_add(static_cast<guint>(wait / 1000) + 1, on_collection_due, m_impl.get());
}

namespace {

// What a snapshot needs after snapshot_png has returned. It holds nothing of Impl, so the result
// can still be delivered when the GtkWebWindow is gone.
struct SnapshotRequest {
    std::filesystem::path png;
    std::function<void(Result<>)> done;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data)
{
    // Takes ownership back from the raw pointer, so the request is freed on every path, after done
    // has been called once.
    std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        // The error's message is used before the error is freed below.
        request->done(fail("截图失败", error ? error->message : "no surface"));
        if (error)
            g_error_free(error);
        return;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, request->png.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        request->done(fail("截图失败", request->png.string() + ": " + cairo_status_to_string(status)));
        return;
    }
    request->done({});
}

}  // namespace

// Captures the visible part of the page and writes it to png. Without a view, done is called
// before this method returns; otherwise it is called later from on_snapshot, so the caller has to
// cope with both.
void GtkWebWindow::snapshot_png(std::filesystem::path png, std::function<void(Result<>)> done)
{
    if (!m_impl->view) {
        done(fail("window not found", m_impl->label));
        return;
    }
    // Owned by the pending snapshot from here on; on_snapshot frees it.
    auto* request = new SnapshotRequest{std::move(png), std::move(done)};
    webkit_web_view_get_snapshot(m_impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, request);
}

}  // namespace orvane::shell
