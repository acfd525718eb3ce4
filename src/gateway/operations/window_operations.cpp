/*
 * Carries out window commands through the shell's front end, which finds windows by label. The
 * main-window commands that return a Result look the window up through main_window first, then run
 * their steps under TRY, so the first failure stops the rest. Nothing about the overlay is
 * remembered here: its toggle asks the front end for the current state on each call.
 */
#include "gateway/operations/window_operations.h"

#include "core/json.h"
#include "shell/bridge/front_end.h"

#include <spdlog/spdlog.h>

namespace orvane::gateway {

namespace {

constexpr const char* main_label = "main";
constexpr const char* overlay_label = "skill-overlay";

// Replaces the text of any failed lookup with "Window not found" and hands the front end's detail
// along as the second argument.
Result<shell::WindowState> main_window(shell::FrontEnd& front_end)
{
    auto state = front_end.window_state(main_label);
    if (!state)
        return fail("Window not found", state.error().detail);
    return state;
}

}  // namespace

Result<ordered_json> hide_to_tray(shell::FrontEnd& front_end)
{
    // The state is dropped; the call is there so that a missing window fails with the common text
    // before anything is hidden.
    TRY(main_window(front_end));
    TRY(front_end.hide(main_label));
    return ordered_json(nullptr);
}

Result<ordered_json> maximize_window(shell::FrontEnd& front_end)
{
    TRY(main_window(front_end));
    TRY(front_end.set_maximized(main_label, true));
    return ordered_json(nullptr);
}

Result<ordered_json> unmaximize_window(shell::FrontEnd& front_end)
{
    TRY(main_window(front_end));
    TRY(front_end.set_maximized(main_label, false));
    return ordered_json(nullptr);
}

Result<ordered_json> is_window_maximized(shell::FrontEnd& front_end)
{
    const auto state = TRY(main_window(front_end));
    return ordered_json(state.maximized);
}

Result<ordered_json> bring_window_to_front(shell::FrontEnd& front_end)
{
    TRY(main_window(front_end));
    // Shown before it is focused, since a hidden window cannot take the focus.
    TRY(front_end.show(main_label));
    TRY(front_end.set_focus(main_label));
    TRY(front_end.set_always_on_top(main_label, false));
    return ordered_json(nullptr);
}

ordered_json main_window_rect(shell::FrontEnd& front_end)
{
    const auto state = front_end.window_state(main_label);
    // There is no Result to carry an error here, so a failed lookup becomes a JSON null.
    if (!state)
        return nullptr;
    // Held as doubles, so a width of 800 is written to JSON as 800.0.
    const double x = state->x, y = state->y, width = state->width, height = state->height;
    spdlog::debug("[get_main_window_rect] x={} y={} w={} h={}", x, y, width, height);
    ordered_json out;
    out["height"] = height;
    out["width"] = width;
    out["x"] = x;
    out["y"] = y;
    return out;
}

shell::WindowSpec skill_overlay_spec()
{
    shell::WindowSpec spec;
    spec.label = overlay_label;
    // The same page; its query tells the page it runs in the overlay.
    spec.url = "index.html?window=skill-overlay";
    spec.title = "技能调用";
    spec.width = 300;
    spec.height = 500;
    spec.min_width = 240;
    spec.min_height = 300;
    spec.resizable = true;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.background_rgba = 0x12121EFF;
    return spec;
}

Result<ordered_json> toggle_skill_overlay(shell::FrontEnd& front_end)
{
    const auto state = front_end.window_state(overlay_label);
    // A failed lookup is taken to mean that no overlay exists yet. Once created, the window is
    // hidden and shown again rather than rebuilt.
    if (!state) {
        TRY(front_end.create_window(skill_overlay_spec()));
    } else if (state->visible) {
        TRY(front_end.hide(overlay_label));
    } else {
        TRY(front_end.show(overlay_label));
        TRY(front_end.set_focus(overlay_label));
    }
    return ordered_json(nullptr);
}

}  // namespace orvane::gateway
