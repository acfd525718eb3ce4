// One tool call of a round, as assembled from the pieces of a streamed answer.
#pragma once
#include <cstdint>
#include <string>

namespace orvane::chat {

struct StreamedToolCall {
    std::string id;         // empty until a piece brings a non-empty one
    std::string name;
    std::string arguments;  // JSON text as streamed, every piece appended in arrival order
    std::uint64_t index = 0;  // the "index" of the pieces that belong to this call
    // The answer was cut (by its length limit or a content filter) while the call streamed: its
    // arguments may be cut too, so it is not run.
    bool cut = false;

    bool operator==(const StreamedToolCall&) const = default;
};

}  // namespace orvane::chat
