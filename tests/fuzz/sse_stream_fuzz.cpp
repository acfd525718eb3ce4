// The server-sent-event splitter fed an arbitrary stream in arbitrary chunks: the first byte picks
// the chunk size, and splitting the same bytes at once must give the same events.
#include "chat/stream/sse_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> events_of(std::string_view stream, std::size_t chunk)
{
    orvane::chat::SseSplitter splitter;
    std::vector<std::string> events;
    const auto keep = [&](std::string_view event) {
        events.emplace_back(event);
        std::string scratch;
        (void)orvane::chat::sse_event_data(event, scratch);
        return true;
    };
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        splitter.feed(stream.substr(at, chunk), keep);
    events.emplace_back(splitter.pending());
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t chunk = data[0] % 7 + 1;
    if (events_of(stream, chunk) != events_of(stream, stream.size() + 1))
        std::abort();
    return 0;
}
