// The program's one icon image: the default window icon, which the tray shows too.
#pragma once
#include <cstdint>
#include <vector>

namespace orvane::context {

struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;   // 8 bits per channel, rows from the top, width × height × 4 bytes
};

// A 16 × 16 image drawn in code (a ring in the program's violet-to-cyan colours). Any thread.
IconImage default_window_icon();

}  // namespace orvane::context
