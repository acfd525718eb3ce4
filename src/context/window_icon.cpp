/*
 * Draws the default window icon in memory: a 16 by 16 RGBA ring with a diagonal colour gradient,
 * its alpha taken from how many sample points of a pixel lie in the ring.
 */
#include "context/window_icon.h"

#include <algorithm>
#include <cmath>

namespace orvane::context {

namespace {

constexpr int icon_size = 16;
constexpr double outer_radius = 7.5;
constexpr double inner_radius = 4.0;
constexpr int samples = 4;   // per axis and pixel, for smooth edges

}  // namespace

IconImage default_window_icon()
{
    IconImage icon{icon_size, icon_size, std::vector<std::uint8_t>(icon_size * icon_size * 4)};
    const double centre = icon_size / 2.0;
    for (int y = 0; y < icon_size; ++y)
        for (int x = 0; x < icon_size; ++x) {
            int inside = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    // Samples sit at the centres of a 4 by 4 grid within the pixel, at offsets
                    // 0.125, 0.375, 0.625 and 0.875.
                    double dx = x + (sx + 0.5) / samples - centre;
                    double dy = y + (sy + 0.5) / samples - centre;
                    double distance = std::hypot(dx, dy);
                    inside += distance <= outer_radius && distance >= inner_radius;
                }
            // Violet (7C5CFF) at the top left, cyan (22D3EE) at the bottom right.
            double t = std::clamp((x + y) / (2.0 * (icon_size - 1)), 0.0, 1.0);
            auto* pixel = &icon.rgba[(y * icon_size + x) * 4];
            // Where x + y is 15, t is 0.5 and red is 124 - 45 = 79.
            pixel[0] = static_cast<std::uint8_t>(std::lround(0x7C + (0x22 - 0x7C) * t));
            pixel[1] = static_cast<std::uint8_t>(std::lround(0x5C + (0xD3 - 0x5C) * t));
            pixel[2] = static_cast<std::uint8_t>(std::lround(0xFF + (0xEE - 0xFF) * t));
            // With 8 of 16 samples inside, 127.5 rounds to 128. The colour is not multiplied by
            // alpha.
            pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * inside / (samples * samples)));
        }
    return icon;
}

}  // namespace orvane::context
