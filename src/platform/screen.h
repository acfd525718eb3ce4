// The screen as the screenshot tool sees it: the monitors, one monitor's pixels, PNG encoding, and
// the top-level windows with their rectangles. On Linux this is X11 (XRandR monitors, XGetImage on
// the root window, the window manager's client list or, under a bare X server, the window tree).
#pragma once
#include "core/result.h"
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::platform {

struct Monitor {
    int x = 0, y = 0;           // in root-window pixels
    int width = 0, height = 0;  // physical pixels
};

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel: R, G, B, A (255)
};

struct TopLevelWindow {
    std::uint64_t id = 0;
    std::string title;     // UTF-8, as the window names itself
    bool visible = false;  // mapped and viewable
    bool owned = false;    // a transient for another window (a dialog)
    int left = 0, top = 0, right = 0, bottom = 0;  // screen pixels
};

// The monitors in the server's order; the whole screen as one monitor when XRandR lists none.
// Fails when there is no display to connect to. Any thread.
Result<std::vector<Monitor>> list_monitors();

// The pixels of the monitor's whole area. Any thread.
Result<RgbaImage> capture_monitor(const Monitor& monitor);

// The picture as the bytes of a PNG file, encoded in memory. Any thread.
Result<std::string> encode_png(const RgbaImage& image);

// Every top-level window: the window manager's clients when it lists them, else the root
// window's children, in that order. Any thread.
Result<std::vector<TopLevelWindow>> list_top_level_windows();

}  // namespace orvane::platform
