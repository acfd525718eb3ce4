// Events to the pages. The shell installs the one sink; subsystems emit through `emit_json_event`,
// whose payload keys go out in alphabetical order (the sorted `json`). Any thread.
#pragma once
#include "core/json_fwd.h"
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// Receives an event name and its payload already serialised as JSON text.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;
// The same with the window the event is for: empty for every window.
using WindowEventSink = std::function<void(std::string_view window, std::string_view event, std::string payload_json)>;

// Installs the sink every later emit goes to; before one is installed (and after nullptr), events
// are dropped. Returns once calls of the previous sink on other threads have returned, so its
// owner may then destroy what it captured; a sink may call this from inside itself. A sink
// installed by `set_event_sink` receives every event, whichever window it is for.
void set_event_sink(EventSink sink);
void set_window_event_sink(WindowEventSink sink);

// Sends one event with a JSON payload to every page that listens to it.
void emit_json_event(std::string_view event, const json& payload);
// The same for the pages of the window `window` only.
void emit_json_event_to(std::string_view window, std::string_view event, const json& payload);
// The same with the payload's keys in the order they were inserted, for payloads whose form fixes it.
void emit_ordered_json_event(std::string_view event, const ordered_json& payload);

}  // namespace orvane
