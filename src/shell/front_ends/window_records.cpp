/*
 * Keeps windows as map entries and reports changes of focus, position and size, and closing,
 * through one sink. Visibility, title, the maximized flag and the topmost flag change without an
 * event of their own. An operation on a label without a record fails before anything is changed or
 * sent. The sink is called while the operation is still running, so a listener can re-enter this
 * object and find it as the operation has left it so far. A label is entered in both maps together
 * and leaves both together.
 */
#include "shell/front_ends/window_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvane::shell {

namespace {
// The screen the records are laid out on when a window asks to be centred.
constexpr int screen_width = 1920, screen_height = 1080;
}

// The pointer leads into the map itself, so writes through it change the record. Adding other
// windows does not move it; erasing this label ends it.
Result<WindowState*> WindowRecords::find(const std::string& label)
{
    const auto found = m_windows.find(label);
    if (found == m_windows.end())
        return fail("window not found", label);
    return &found->second;
}

void WindowRecords::emit(WindowEventKind kind, const std::string& label)
{
    // With an empty sink the records still change and the events are dropped.
    if (m_sink)
        m_sink(WindowEvent{kind, label});
}

void WindowRecords::blur_others(const std::string& label)
{
    // Events are sent after the loop: a listener may change the records in turn.
    std::vector<std::string> blurred;
    for (auto& [other, state] : m_windows)
        if (other != label && state.focused) {
            state.focused = false;
            // The label is copied, so sending the event later does not need the record to exist
            // still.
            blurred.push_back(other);
        }
    for (const auto& other : blurred)
        emit(WindowEventKind::Blurred, other);
}

Result<> WindowRecords::create(const WindowSpec& spec)
{
    if (spec.label.empty())
        return fail("窗口标签不能为空");
    if (m_windows.contains(spec.label))
        return fail(fmt::format("窗口已存在: {}", spec.label));
    WindowState state;
    state.label = spec.label;
    state.title = spec.title;
    const auto physical = [&](std::optional<double> logical) {
        // Rounded up, so the minimum never shrinks: 333 logical at a scale of 1.5 is 499.5, kept
        // as 500. No minimum becomes 0.
        return logical ? static_cast<int>(std::ceil(*logical * state.scale_factor)) : 0;
    };
    const MinimumSize minimum{physical(spec.min_width), physical(spec.min_height)};
    state.width = std::max(static_cast<int>(spec.width), minimum.width);
    state.height = std::max(static_cast<int>(spec.height), minimum.height);
    if (spec.center) {
        // An 800 wide window lands at (1920 - 800) / 2 = 560; one wider than the screen gets a
        // negative position.
        state.x = (screen_width - state.width) / 2;
        state.y = (screen_height - state.height) / 2;
    } else {
        state.x = spec.x.value_or(0);
        state.y = spec.y.value_or(0);
    }
    state.visible = spec.visible;
    state.always_on_top = spec.always_on_top;
    // Both entries must stand before the focus call below, which looks the label up and sends
    // events.
    m_windows.emplace(spec.label, state);
    m_minimum_sizes.emplace(spec.label, minimum);
    // The record starts unfocused and gains focus by the usual path, so the window that had it is
    // blurred first. A hidden window is not focused, since focusing would make it visible.
    if (spec.visible && spec.focus)
        TRY(focus(spec.label));
    return {};
}

std::vector<std::string> WindowRecords::labels() const
{
    // In the map's order, sorted by label, not in order of creation.
    std::vector<std::string> labels;
    for (const auto& [label, state] : m_windows)
        labels.push_back(label);
    return labels;
}

Result<WindowState> WindowRecords::state(const std::string& label) const
{
    const auto found = m_windows.find(label);
    if (found == m_windows.end())
        return fail("window not found", label);
    // Hands out a copy, which later operations do not update.
    return found->second;
}

Result<> WindowRecords::show(const std::string& label)
{
    TRY(find(label))->visible = true;
    return {};
}

Result<> WindowRecords::hide(const std::string& label)
{
    WindowState* window = TRY(find(label));
    window->visible = false;
    // Blurred is sent only if the window had the focus, and the flag is cleared first so a
    // listener already sees the new state. No other window gets the focus in its place.
    if (window->focused) {
        window->focused = false;
        emit(WindowEventKind::Blurred, label);
    }
    return {};
}

Result<> WindowRecords::focus(const std::string& label)
{
    WindowState* window = TRY(find(label));
    // Returns before touching anything, so focusing twice sends one Focused.
    if (window->focused)
        return {};
    // The old window's Blurred goes out before the new one's Focused.
    blur_others(label);
    window->focused = true;
    window->visible = true;
    window->minimized = false;
    emit(WindowEventKind::Focused, label);
    return {};
}

Result<> WindowRecords::set_always_on_top(const std::string& label, bool on)
{
    TRY(find(label))->always_on_top = on;
    return {};
}

Result<> WindowRecords::set_position(const std::string& label, int x, int y)
{
    WindowState* window = TRY(find(label));
    if (window->x == x && window->y == y)
        return {};
    window->x = x;
    window->y = y;
    emit(WindowEventKind::Moved, label);
    return {};
}

Result<> WindowRecords::set_size(const std::string& label, int width, int height)
{
    WindowState* window = TRY(find(label));
    if (width < 0 || height < 0)
        return fail("窗口尺寸无效", fmt::format("{}×{}", width, height));
    // Cannot miss after a successful find, as both maps hold the same labels.
    const MinimumSize& minimum = m_minimum_sizes.at(label);
    width = std::max(width, minimum.width);
    height = std::max(height, minimum.height);
    // Compared after raising to the minimum: with a minimum of 400×300 and a window already that
    // size, asking for 100×100 sends no Resized.
    if (window->width == width && window->height == height)
        return {};
    window->width = width;
    window->height = height;
    emit(WindowEventKind::Resized, label);
    return {};
}

Result<> WindowRecords::minimize(const std::string& label)
{
    WindowState* window = TRY(find(label));
    window->minimized = true;
    if (window->focused) {
        window->focused = false;
        emit(WindowEventKind::Blurred, label);
    }
    return {};
}

Result<> WindowRecords::set_maximized(const std::string& label, bool on)
{
    // Only the flag changes; the stored size and position stay as they were.
    TRY(find(label))->maximized = on;
    return {};
}

Result<> WindowRecords::set_title(const std::string& label, const std::string& title)
{
    TRY(find(label))->title = title;
    return {};
}

Result<> WindowRecords::close(const std::string& label)
{
    TRY(find(label));
    // Sent while the record still exists, so a listener can read its state.
    emit(WindowEventKind::CloseRequested, label);
    // A listener may have closed it in turn.
    if (!m_windows.erase(label))
        return {};
    // Gone from both maps before Destroyed is sent, so the label is free for a new window by then.
    m_minimum_sizes.erase(label);
    emit(WindowEventKind::Destroyed, label);
    return {};
}

}  // namespace orvane::shell
