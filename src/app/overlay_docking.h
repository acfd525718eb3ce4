// Keeps the skill overlay glued to the main window: its top-left corner 16 px inside the right
// edge of "main", as tall as "main" less 8 px, 184 px wide, and on top of other windows only while
// the program has the focus.
#pragma once
#include "shell/bridge/front_end.h"

namespace orvane::app {

// Physical pixels.
struct OverlayPlacement {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const OverlayPlacement&) const = default;
};

// Where the overlay goes for "main" at (x, y) with outer size width × height; a height below 8
// gives 0.
OverlayPlacement docked_overlay_placement(int x, int y, int width, int height);

// The window-event listener: a focus change of "main" sets the overlay's always-on-top to the new
// focus state; the overlay gaining the focus sets it on; "main" moving or resizing moves and sizes
// the overlay. Every other event, and every event while the overlay does not exist, does nothing.
// Window request failures are ignored. UI thread.
void dock_skill_overlay(shell::FrontEnd& front_end, const shell::WindowEvent& event);

}  // namespace orvane::app
