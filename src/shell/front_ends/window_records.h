// Windows as records, for the browser bridge: every window operation changes the record and reports
// the window events a real window would produce. Not thread-safe: the UI thread only.
#pragma once
#include "shell/bridge/front_end.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane::shell {

class WindowRecords {
public:
    using EventSink = std::function<void(const WindowEvent&)>;
    explicit WindowRecords(EventSink sink) : m_sink(std::move(sink)) {}

    Result<> create(const WindowSpec& spec);   // a label in use is an error
    std::vector<std::string> labels() const;
    Result<WindowState> state(const std::string& label) const;
    Result<> show(const std::string& label);
    Result<> hide(const std::string& label);
    Result<> focus(const std::string& label);
    Result<> set_always_on_top(const std::string& label, bool on);
    Result<> set_position(const std::string& label, int x, int y);
    // A size below the window's minimum is raised to it.
    Result<> set_size(const std::string& label, int width, int height);
    Result<> minimize(const std::string& label);
    Result<> set_maximized(const std::string& label, bool on);
    Result<> set_title(const std::string& label, const std::string& title);
    Result<> close(const std::string& label);   // CloseRequested, then Destroyed; the record is gone

private:
    Result<WindowState*> find(const std::string& label);
    void emit(WindowEventKind kind, const std::string& label);
    void blur_others(const std::string& label);

    struct MinimumSize {
        int width = 0, height = 0;   // physical pixels
    };

    EventSink m_sink;
    std::map<std::string, WindowState> m_windows;
    std::map<std::string, MinimumSize> m_minimum_sizes;   // same keys as m_windows
};

}  // namespace orvane::shell
