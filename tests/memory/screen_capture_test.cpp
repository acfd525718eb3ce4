/*
 * Tests monitor capture, PNG encoding and the list of windows a user can pick, using real windows
 * on a private X server. The fixture points DISPLAY at that server, since the functions under test
 * take no display argument, and draws through its own connection. Each change therefore has to be
 * synced before those functions look at the screen. The last test needs no server: it passes
 * made-up windows straight to pickable_windows to check order and limit.
 */
#include "memory/screen_capture.h"

#include "platform/screen.h"
#include "support/private_xvfb.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
// After gtest: Xlib's macros (None, Bool, …) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace orvane::memory;
using orvane::platform::TopLevelWindow;

// A bare X server of its own (no window manager) at 320 × 200, so nothing else draws on it.
class PrivateXvfb : public testing::Test {
protected:
    void SetUp() override
    {
        auto xvfb = orvane::testing::PrivateXvfb::start(320, 200);
        if (!xvfb)
            GTEST_SKIP() << "Xvfb cannot start: " << xvfb.error().text;
        // Kept in a member so that the server outlives SetUp and is still there when TearDown
        // closes the connection.
        m_xvfb.emplace(std::move(*xvfb));
        if (const char* previous = std::getenv("DISPLAY"))
            m_previous_display = previous;
        // Has to precede XOpenDisplay(nullptr), which takes the server's name from DISPLAY.
        setenv("DISPLAY", m_xvfb->display().c_str(), 1);
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when no connection was opened.
        if (m_display)
            XCloseDisplay(m_display);
        if (m_previous_display)
            setenv("DISPLAY", m_previous_display->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // Creates a borderless window at (10, 20). A null title sets neither name property, and map =
    // false leaves the window hidden so that a test can set further properties before mapping it.
    Window window(int width, int height, const char* title, bool map = true)
    {
        const Window created = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 20,
                                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
        if (title) {
            // As toolkits name windows: the UTF-8 _NET_WM_NAME, and WM_NAME for older readers.
            XStoreName(m_display, created, title);
            XChangeProperty(m_display, created, XInternAtom(m_display, "_NET_WM_NAME", False),
                            XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
        }
        if (map)
            XMapWindow(m_display, created);
        // Waits until the server has handled the requests; otherwise they could still be queued
        // here while the code under test asks for the windows.
        XSync(m_display, False);
        return created;
    }

    Display* m_display = nullptr;

private:
    std::optional<orvane::testing::PrivateXvfb> m_xvfb;
    std::optional<std::string> m_previous_display;
};

TEST_F(PrivateXvfb, CapturesTheWholeMonitorAsPng)
{
    const Window root = DefaultRootWindow(m_display);
    // The colour has three different channels, so the pixel check below also proves the byte
    // order: red 0x33, green 0x66, blue 0xcc, then alpha 255.
    XSetWindowBackground(m_display, root, 0x3366cc);
    XClearWindow(m_display, root);
    XSync(m_display, False);

    const auto monitors = orvane::platform::list_monitors().value();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].width, 320);
    EXPECT_EQ(monitors[0].height, 200);
    const auto picture = orvane::platform::capture_monitor(monitors[0]).value();
    // Four bytes a pixel with no padding between rows: 320 × 200 × 4 = 256000.
    ASSERT_EQ(picture.pixels.size(), 320u * 200 * 4);
    EXPECT_EQ((std::vector<int>{picture.pixels[0], picture.pixels[1], picture.pixels[2], picture.pixels[3]}),
              (std::vector<int>{0x33, 0x66, 0xcc, 255}));

    const auto png = orvane::platform::encode_png(picture).value();
    png_image decoded{};
    // libpng's simplified API requires the version to be set before reading. Beginning the read
    // parses the header, which is enough for the size checks.
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size()));
    EXPECT_EQ(decoded.width, 320u);
    EXPECT_EQ(decoded.height, 200u);
    png_image_free(&decoded);

    const auto url = capture_screen_to_data_url().value();
    EXPECT_TRUE(url.starts_with("data:image/png;base64,iVBORw0KGgo"));  // the PNG signature
    EXPECT_GT(url.size(), 100u);
}

TEST_F(PrivateXvfb, ListsOnlyVisibleTitledUnownedWindowsOfUsableSize)
{
    // Each window after the first two breaks one condition: 49 is one short of the least width 50,
    // 29 one short of the least height 30, and the others lack a title, a mapping or independence
    // from an owner.
    const Window big = window(200, 120, "编辑器 — main.cpp");
    window(100, 80, "smaller");
    window(49, 80, "too narrow");
    window(100, 29, "too low");
    window(100, 80, nullptr);
    window(100, 80, "   ");
    window(150, 150, "hidden", false);
    // Created unmapped so that the owner is set before the window appears. Its title and size
    // would pass, so only the owner keeps it out.
    const Window dialog = window(120, 90, "dialog", false);
    XSetTransientForHint(m_display, dialog, big);
    XMapWindow(m_display, dialog);
    XSync(m_display, False);

    const auto windows = get_visible_windows().value();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].hwnd, fmt::format("0x{:x}", big));
    EXPECT_EQ(windows[0].title, "编辑器 — main.cpp");
    // Right and bottom are position plus size: 10 + 200 = 210 and 20 + 120 = 140.
    EXPECT_EQ((std::vector<int>{windows[0].left, windows[0].top, windows[0].right, windows[0].bottom}),
              (std::vector<int>{10, 20, 210, 140}));
    EXPECT_EQ(windows[1].title, "smaller");
}

// Two monitors side by side, the right one first (primary): the capture shows it, and the window
// rectangles the overlay lays over that capture are relative to its corner, not the screen's.
TEST_F(PrivateXvfb, WindowRectanglesAreRelativeToTheCapturedMonitor)
{
    const Window root = DefaultRootWindow(m_display);
    const auto add_monitor = [&](const char* name, int x, bool primary) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(m_display, 0);
        // RandR names monitors by atom, not by string.
        monitor->name = XInternAtom(m_display, name, False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->width = 160;
        monitor->height = 200;
        monitor->mwidth = 40;
        monitor->mheight = 50;
        XRRSetMonitor(m_display, root, monitor);
        XRRFreeMonitors(monitor);
    };
    add_monitor("LEFT", 0, false);
    add_monitor("RIGHT", 160, true);
    XSync(m_display, False);
    const auto monitors = orvane::platform::list_monitors().value();
    ASSERT_GE(monitors.size(), 2u);
    // The expected rectangle holds only if the right monitor, at x = 160, is the one captured.
    if (monitors.front().x != 160)
        GTEST_SKIP() << "this X server does not list the primary monitor first";

    const Window editor = window(100, 80, "editor");
    XMoveWindow(m_display, editor, 170, 30);
    XSync(m_display, False);
    const auto windows = get_visible_windows().value();
    ASSERT_EQ(windows.size(), 1u);
    // The window's left edge at 170 becomes 170 - 160 = 10, and its right edge 10 + 100 = 110. The
    // monitor starts at y = 0, so the top stays 30.
    EXPECT_EQ((std::vector<int>{windows[0].left, windows[0].top, windows[0].right, windows[0].bottom}),
              (std::vector<int>{10, 30, 110, 110}));
}

TEST(PickableWindows, FiftyLargestFirstEqualAreasInListOrder)
{
    std::vector<TopLevelWindow> windows;
    // Widths run from 50 to 79 and each occurs twice, at i and i + 30. The height is fixed, so
    // area follows width, and the 50 kept windows are the 25 widest pairs, 79 down to 55.
    for (int i = 0; i < 60; ++i)
        windows.push_back({static_cast<std::uint64_t>(0x1a2b + i), fmt::format("w{}", i), true, false, 0, 0, 50 + i % 30, 30});
    const auto picked = pickable_windows(windows);
    ASSERT_EQ(picked.size(), 50u);
    EXPECT_EQ(picked[0].title, "w29");  // width 79, the first of the two
    EXPECT_EQ(picked[1].title, "w59");
    EXPECT_EQ(picked.back().right, 55);
    // A window of exactly 50 × 30 is still accepted, and its id is written as lower-case hex.
    EXPECT_EQ(pickable_windows({{0x1a2b, "x", true, false, 0, 0, 50, 30}})[0].hwnd, "0x1a2b");
}

}  // namespace
