// The size a window opens at on a screen smaller than it was made for (a laptop, a scale of 2).
#pragma once

namespace orvane::shell {

struct WindowSize {
    int width = 0, height = 0;
};

// `wanted` cut down, side by side, to the monitor's `work_area` (the monitor less its panels), and
// then raised to `minimum` where that is larger: a window is never made smaller than its minimum,
// even when that leaves it larger than the monitor. A side of `work_area` that is 0 or less (not
// known) and a side of `minimum` that is 0 (none) leave that side alone. Logical pixels throughout:
// the work area as GDK reports it is already divided by the monitor's scale.
WindowSize fit_to_work_area(WindowSize wanted, WindowSize minimum, WindowSize work_area);

}  // namespace orvane::shell
