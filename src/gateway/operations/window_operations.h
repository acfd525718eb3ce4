// The window commands' operations on the main window ("main") and the skill overlay
// ("skill-overlay"), over the shell's front end (GTK windows or the bridge's records). UI thread.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::shell {
class FrontEnd;
struct WindowSpec;
}

namespace orvane::gateway {

// Each fails with "Window not found" without a main window, or with the shell's text; null on success.
Result<ordered_json> hide_to_tray(shell::FrontEnd& front_end);
Result<ordered_json> maximize_window(shell::FrontEnd& front_end);
Result<ordered_json> unmaximize_window(shell::FrontEnd& front_end);
// Shows, focuses, then takes the main window off always-on-top; the first failure ends it.
Result<ordered_json> bring_window_to_front(shell::FrontEnd& front_end);
// true or false.
Result<ordered_json> is_window_maximized(shell::FrontEnd& front_end);
// {height, width, x, y} of the main window's outer frame in physical pixels, as floating-point
// numbers; null without a main window.
ordered_json main_window_rect(shell::FrontEnd& front_end);
// The overlay: 300 × 500, frameless, on top, not in the taskbar, the page with ?window=skill-overlay.
shell::WindowSpec skill_overlay_spec();
// Creates the overlay when missing, hides it when visible, else shows and focuses it.
Result<ordered_json> toggle_skill_overlay(shell::FrontEnd& front_end);

}  // namespace orvane::gateway
