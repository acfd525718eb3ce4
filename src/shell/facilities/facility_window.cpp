// "plugin:window|…": the calling window (or the one named by `label`) shown, hidden, focused,
// dragged, closed, read, and new windows created.
#include "shell/facilities/facility.h"

#include <map>

namespace orvane::shell {

namespace {

// A label given by the page wins over the calling window's own, so one window can act on another.
std::string target_label(const FacilityCall& call)
{
    return text_arg(call.args, "label").value_or(call.window_label);
}

// A window record from the page's options: {label, url, title, width, height, x, y, center, visible,
// focus, alwaysOnTop, decorations, resizable, skipTaskbar, transparent}.
WindowSpec window_spec(const json& options)
{
    // The fresh record supplies the defaults: most fields pass their own initial value as the
    // fallback, so {"label": "a", "visible": false} changes just those two and leaves the rest as
    // WindowSpec sets them.
    WindowSpec spec;
    // An absent label becomes empty text and reaches create_window that way.
    spec.label = options.value("label", "");
    spec.url = options.value("url", spec.url);
    spec.title = options.value("title", spec.title);
    spec.width = options.value("width", spec.width);
    spec.height = options.value("height", spec.height);
    // Each coordinate is taken on its own and only when it is a number, so a null or absent one
    // leaves the initial value of the field. A fraction is cut to a whole number: 10.7 gives 10.
    if (options.contains("x") && options["x"].is_number())
        spec.x = options["x"].get<int>();
    if (options.contains("y") && options["y"].is_number())
        spec.y = options["y"].get<int>();
    spec.center = options.value("center", spec.center);
    spec.visible = options.value("visible", spec.visible);
    spec.focus = options.value("focus", spec.focus);
    spec.always_on_top = options.value("alwaysOnTop", spec.always_on_top);
    spec.decorations = options.value("decorations", spec.decorations);
    spec.resizable = options.value("resizable", spec.resizable);
    spec.skip_taskbar = options.value("skipTaskbar", spec.skip_taskbar);
    spec.transparent = options.value("transparent", spec.transparent);
    return spec;
}

using Query = json (*)(const WindowState&);
// Never destroyed: a page call may still be answered while the exit ends the statics.
const std::map<std::string_view, Query>& queries = *new const std::map<std::string_view, Query>{
    {"is_visible", [](const WindowState& s) { return json(s.visible); }},
    {"is_focused", [](const WindowState& s) { return json(s.focused); }},
    {"is_minimized", [](const WindowState& s) { return json(s.minimized); }},
    {"is_maximized", [](const WindowState& s) { return json(s.maximized); }},
    {"is_always_on_top", [](const WindowState& s) { return json(s.always_on_top); }},
    // The program's windows are all closable, decorated, enabled, resizable and never full screen.
    {"is_closable", [](const WindowState&) { return json(true); }},
    {"is_decorated", [](const WindowState&) { return json(true); }},
    {"is_enabled", [](const WindowState&) { return json(true); }},
    {"is_maximizable", [](const WindowState&) { return json(true); }},
    {"is_minimizable", [](const WindowState&) { return json(true); }},
    {"is_resizable", [](const WindowState&) { return json(true); }},
    {"is_fullscreen", [](const WindowState&) { return json(false); }},
    {"inner_position", [](const WindowState& s) { return json{{"x", s.x}, {"y", s.y}}; }},
    {"outer_position", [](const WindowState& s) { return json{{"x", s.x}, {"y", s.y}}; }},
    {"inner_size", [](const WindowState& s) { return json{{"width", s.width}, {"height", s.height}}; }},
    {"outer_size", [](const WindowState& s) { return json{{"width", s.width}, {"height", s.height}}; }},
    {"title", [](const WindowState& s) { return json(s.title); }},
    {"scale_factor", [](const WindowState& s) { return json(s.scale_factor); }},
};

}  // namespace

// Tries the commands that act on a window first and passes the front end's result to `answer`.
// Whatever is left is looked up in `queries` and answered from the window's current state.
void window_facility(Shell& shell, FacilityCall& call)
{
    FrontEnd& windows = shell.front_end();
    // Worked out once for actions and queries alike; "get_all_windows" and "create" do not use it.
    const std::string label = target_label(call);
    const std::string& command = call.command;
    if (command == "show")
        return answer(call, windows.show(label));
    if (command == "hide")
        return answer(call, windows.hide(label));
    if (command == "close")
        return answer(call, windows.close(label));
    if (command == "set_focus")
        return answer(call, windows.set_focus(label));
    if (command == "start_dragging")
        return answer(call, windows.start_dragging(label));
    if (command == "collect_garbage")
        return answer(call, windows.collect_page_garbage(label));
    if (command == "get_all_windows")
        return call.responder.resolve(windows.window_labels());
    if (command == "create") {
        // The options may sit under "options" or be the arguments themselves. In the second form
        // `label` names the window to be made, not an existing target.
        const json options = call.args.contains("options") ? call.args["options"] : call.args;
        return answer(call, windows.create_window(window_spec(options)));
    }
    if (command == "internal_toggle_maximize") {
        // The front end is told a definite state, not to toggle, so the present one has to be read
        // first: a maximized window gets false, any other true. If the state cannot be read, the
        // call is rejected and nothing changes.
        auto state = windows.window_state(label);
        if (!state)
            return call.responder.reject(state.error().text);
        return answer(call, windows.set_maximized(label, !state->maximized));
    }
    // The name is looked up before the window, so an unknown command is answered as unknown even
    // when the label matches no window.
    const auto query = queries.find(command);
    if (query == queries.end())
        return answer_unknown(call);
    // Read for the constant answers too: "is_closable" on a window whose state cannot be had is
    // rejected, not answered with true.
    auto state = windows.window_state(label);
    if (!state)
        return call.responder.reject(state.error().text);
    call.responder.resolve(query->second(*state));
}

}  // namespace orvane::shell
