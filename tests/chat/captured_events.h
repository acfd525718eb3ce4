// Collects the events the code under test sends, for the length of one test.
#pragma once
#include "core/events.h"
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::testing {

struct CapturedEvent {
    std::string name;
    nlohmann::json payload;
    std::string window;  // the window it was sent to; empty: every window
};

class CapturedEvents {
public:
    CapturedEvents()
    {
        set_window_event_sink([this](std::string_view window, std::string_view name, std::string payload) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({std::string(name), nlohmann::json::parse(payload), std::string(window)});
        });
    }
    ~CapturedEvents() { set_window_event_sink(nullptr); }

    std::vector<CapturedEvent> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<nlohmann::json> named(std::string_view name) const
    {
        std::vector<nlohmann::json> payloads;
        for (const auto& event : all())
            if (event.name == name)
                payloads.push_back(event.payload);
        return payloads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedEvent> m_events;  // guarded by m_mutex
};

}  // namespace orvane::testing
