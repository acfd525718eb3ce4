// The screenshot that the chat input attaches: the first monitor as a PNG data URL, and the
// visible top-level windows whose rectangles the cut-out overlay offers.
#pragma once
#include "core/result.h"
#include <string>
#include <vector>

namespace orvane::platform {
struct TopLevelWindow;
}

namespace orvane::memory {

// "data:image/png;base64,…" of the first monitor at its physical size, encoded in memory. Fails
// with "获取屏幕列表失败: {}", "未检测到可用屏幕", "截屏失败: {}" or "保存截屏失败: {}". Any thread.
Result<std::string> capture_screen_to_data_url();

struct WindowInfo {
    std::string hwnd;  // "0x" and the id in lower-case hexadecimal
    std::string title;
    int left = 0, top = 0, right = 0, bottom = 0;
};

inline constexpr std::size_t max_listed_windows = 50;

// The windows a user can pick: visible, titled (not only white space), not owned, at least 50 × 30;
// largest area first, equal areas in the system's order; at most 50.
std::vector<WindowInfo> pickable_windows(const std::vector<platform::TopLevelWindow>& windows);

// pickable_windows of the screen's top-level windows, their rectangles relative to the top-left
// corner of the monitor that capture_screen_to_data_url shows. Fails when the screen cannot be
// reached.
Result<std::vector<WindowInfo>> get_visible_windows();

}  // namespace orvane::memory
