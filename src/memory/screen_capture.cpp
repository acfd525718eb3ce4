/*
 * Captures the first monitor as a PNG data URL and lists the windows that can be picked on that
 * picture. Both paths take the front entry of list_monitors, which keeps the rectangles and the
 * image in the same coordinates. Filtering, sorting and cutting the list use no platform calls;
 * get_visible_windows fetches the windows before that and shifts them afterwards.
 */
#include "memory/screen_capture.h"

#include "core/text/base64.h"
#include "core/text/text_trim.h"
#include "platform/screen.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::memory {

namespace {

// Titles are read up to 511 characters, as a title buffer of 512 would hold.
std::string capped_title(const std::string& title)
{
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut falls
    // where the 512th character starts, so none is split: 600 three-byte characters become 1533
    // bytes.
    for (std::size_t at = 0; at < title.size(); ++at)
        if ((static_cast<unsigned char>(title[at]) & 0xc0) != 0x80 && ++characters > 511)
            return title.substr(0, at);
    return title;
}

}  // namespace

Result<std::string> capture_screen_to_data_url()
{
    auto monitors = platform::list_monitors();
    if (!monitors)
        return fail(fmt::format("获取屏幕列表失败: {}", monitors.error().text), monitors.error().detail);
    if (monitors->empty())
        return fail("未检测到可用屏幕");
    auto picture = platform::capture_monitor(monitors->front());
    if (!picture)
        return fail(fmt::format("截屏失败: {}", picture.error().text), picture.error().detail);
    auto png = platform::encode_png(*picture);
    if (!png)
        return fail(fmt::format("保存截屏失败: {}", png.error().text), png.error().detail);
    return "data:image/png;base64," + encode_base64(*png);
}

std::vector<WindowInfo> pickable_windows(const std::vector<platform::TopLevelWindow>& windows)
{
    std::vector<WindowInfo> picked;
    for (const auto& window : windows) {
        if (!window.visible || window.owned)
            continue;
        std::string title = capped_title(window.title);
        // Tested on the capped title, so one whose first 511 characters are all blank is dropped
        // too.
        if (trim_white_space(title).empty())
            continue;
        if (window.right - window.left < 50 || window.bottom - window.top < 30)
            continue;
        picked.push_back({fmt::format("0x{:x}", window.id), std::move(title), window.left, window.top, window.right,
                          window.bottom});
    }
    const auto area = [](const WindowInfo& window) {
        // Widened before multiplying, so the product of two large sides does not overflow int.
        return static_cast<std::int64_t>(window.right - window.left) * (window.bottom - window.top);
    };
    std::ranges::stable_sort(picked, std::ranges::greater{}, area);
    // Cut only after sorting, so the smallest windows are the ones dropped.
    if (picked.size() > max_listed_windows)
        picked.resize(max_listed_windows);
    return picked;
}

Result<std::vector<WindowInfo>> get_visible_windows()
{
    auto windows = pickable_windows(TRY(platform::list_top_level_windows()));
    // The page lays the rectangles over the capture of the first monitor, which need not start at
    // the screen's corner.
    if (auto monitors = platform::list_monitors(); monitors && !monitors->empty()) {
        // With the monitor at x = 1920, a window's left of 2000 becomes 80; windows beyond its
        // left or top edge get negative values. If no monitor can be listed, the rectangles stay
        // unshifted.
        const auto& captured = monitors->front();
        for (auto& window : windows) {
            window.left -= captured.x;
            window.right -= captured.x;
            window.top -= captured.y;
            window.bottom -= captured.y;
        }
    }
    return windows;
}

}  // namespace orvane::memory
