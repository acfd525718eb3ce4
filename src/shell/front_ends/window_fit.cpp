/*
 * Clamps each side of a window separately, the minimum last, so that it wins over the work area.
 */
#include "shell/front_ends/window_fit.h"

#include <algorithm>

namespace orvane::shell {

namespace {

int fit_side(int wanted, int minimum, int available)
{
    const int fitted = available > 0 ? std::min(wanted, available) : wanted;
    // Wanted 1200, minimum 900, available 800: cut to 800, then raised to 900.
    return std::max(fitted, minimum);
}

}  // namespace

WindowSize fit_to_work_area(WindowSize wanted, WindowSize minimum, WindowSize work_area)
{
    return {fit_side(wanted.width, minimum.width, work_area.width),
            fit_side(wanted.height, minimum.height, work_area.height)};
}

}  // namespace orvane::shell
