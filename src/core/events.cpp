// The one process-wide event sink. Emitting copies the sink under the lock and calls it without,
// so a sink may itself emit or be replaced while it runs.
#include "core/events.h"

#include "core/json.h"

#include <memory>
#include <mutex>

namespace orvane {

namespace {

std::mutex sink_mutex;
std::shared_ptr<const EventSink> current_sink;  // guarded by sink_mutex

}  // namespace

void set_event_sink(EventSink sink)
{
    auto installed = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(installed);
}

void emit_json_event(std::string_view event, const json& payload)
{
    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (!sink)
        return;
    (*sink)(event, dump_json(payload));
}

}  // namespace orvane
