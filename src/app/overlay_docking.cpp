/*
 * Answers window events by adjusting the overlay through the front end. Focus events change only
 * its stacking, while moves and resizes recompute its geometry. Nothing is remembered between
 * events, so each is handled on its own.
 */
#include "app/overlay_docking.h"

#include <algorithm>
#include <cstdint>

namespace orvane::app {

namespace {

constexpr int overlap = 16;
constexpr int shortening = 8;
constexpr int overlay_width = 184;
// Read on the UI thread, which may still run while statics end: texts without a destructor.
constexpr const char* main_label = "main";
constexpr const char* overlay_label = "skill-overlay";

bool overlay_exists(const shell::FrontEnd& front_end)
{
    return front_end.window_state(overlay_label).has_value();
}

// Sums in 64 bits, then clamped into the 32-bit range a window position takes.
int clamp_to_int(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

OverlayPlacement docked_overlay_placement(int x, int y, int width, int height)
{
    // Widened before adding, so an x near the int limit cannot overflow. For x 100, width 1200,
    // height 800: 100 + 1200 - 16 = 1284 and 800 - 8 = 792; height 5 gives -3, raised to 0.
    return {clamp_to_int(std::int64_t(x) + width - overlap), y, overlay_width,
            clamp_to_int(std::max<std::int64_t>(std::int64_t(height) - shortening, 0))};
}

void dock_skill_overlay(shell::FrontEnd& front_end, const shell::WindowEvent& event)
{
    using enum shell::WindowEventKind;
    if (event.label == main_label && (event.kind == Focused || event.kind == Blurred)) {
        if (overlay_exists(front_end))
            (void)front_end.set_always_on_top(overlay_label, event.kind == Focused);
    } else if (event.label == overlay_label && event.kind == Focused) {
        (void)front_end.set_always_on_top(overlay_label, true);
    } else if (event.label == main_label && (event.kind == Moved || event.kind == Resized)) {
        if (!overlay_exists(front_end))
            return;
        // Position and size are both read from the window's state, not from the event, so a move
        // and a resize share one path.
        auto main = front_end.window_state(main_label);
        if (!main)
            return;
        const OverlayPlacement placement = docked_overlay_placement(main->x, main->y, main->width, main->height);
        (void)front_end.set_position(overlay_label, placement.x, placement.y);
        (void)front_end.set_size(overlay_label, placement.width, placement.height);
    }
}

}  // namespace orvane::app
