// The one process-wide event sink. Emitting calls the sink without holding the lock, so a sink may
// itself emit or replace the sink while it runs; replacing waits until calls of the old sink on
// other threads have returned, so whoever installed it may then destroy what it captured.
#include "core/events.h"

#include "core/json.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

namespace {

struct InstalledSink {
    WindowEventSink sink;
    int in_flight = 0;  // calls running now; guarded by sink_mutex
};

std::mutex sink_mutex;
std::condition_variable sink_idle;
std::shared_ptr<InstalledSink> current_sink;  // guarded by sink_mutex

// The sinks this thread is inside of, innermost last. Replacing a sink waits for its calls on other
// threads only: not for this thread's own calls of it, and not for this thread's calls of other sinks
// (an old sink that installed the current one and emitted into it).
thread_local std::vector<const InstalledSink*> calls_on_this_thread;

}  // namespace

void set_window_event_sink(WindowEventSink sink)
{
    auto installed = sink ? std::make_shared<InstalledSink>(InstalledSink{std::move(sink)}) : nullptr;
    std::unique_lock lock(sink_mutex);
    auto previous = std::exchange(current_sink, std::move(installed));
    if (!previous)
        return;
    const auto own = std::ranges::count(calls_on_this_thread, previous.get());
    sink_idle.wait(lock, [&] { return previous->in_flight <= own; });
}

void set_event_sink(EventSink sink)
{
    if (!sink) {
        set_window_event_sink(nullptr);
        return;
    }
    set_window_event_sink([sink = std::move(sink)](std::string_view, std::string_view event, std::string payload_json) {
        sink(event, std::move(payload_json));
    });
}

namespace {

void emit_text(std::string_view window, std::string_view event, std::string payload_json)
{
    std::shared_ptr<InstalledSink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
        if (!sink)
            return;
        calls_on_this_thread.push_back(sink.get());
        ++sink->in_flight;
    }
    struct Finish {
        InstalledSink& sink;
        ~Finish()
        {
            calls_on_this_thread.pop_back();
            std::lock_guard lock(sink_mutex);
            --sink.in_flight;
            sink_idle.notify_all();
        }
    } finish{*sink};
    sink->sink(window, event, std::move(payload_json));
}

}  // namespace

void emit_json_event(std::string_view event, const json& payload) { emit_text({}, event, dump_json(payload)); }

void emit_json_event_to(std::string_view window, std::string_view event, const json& payload)
{
    emit_text(window, event, dump_json(payload));
}

void emit_ordered_json_event(std::string_view event, const ordered_json& payload)
{
    emit_text({}, event, dump_json(payload));
}

}  // namespace orvane
