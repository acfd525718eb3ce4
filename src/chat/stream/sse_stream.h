// Splits a streamed provider answer into server-sent events as its byte chunks arrive. Chunk
// boundaries may fall anywhere: inside an event, inside a "\r\n" pair, inside a UTF-8 character.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::chat {

// Decodes the stream as UTF-8 (invalid bytes become U+FFFD; a character cut by a chunk boundary
// waits for the rest), treats "\r\n" and a lone "\r" as "\n", and hands each event (the text before a blank
// line) to the handler. Not thread-safe: one per streamed answer.
class SseSplitter {
public:
    // Answers false to stop splitting the current chunk; the rest stays pending for the next one.
    using EventHandler = std::function<bool(std::string_view event)>;

    void feed(std::string_view chunk, const EventHandler& on_event);
    // Decoded text not yet split into events.
    std::string_view pending() const { return std::string_view(m_pending).substr(m_consumed); }

private:
    void decode_into_pending(std::string_view chunk);

    std::string m_pending;         // decoded text; events are cut from its front
    std::size_t m_consumed = 0;    // bytes of m_pending already handed out
    std::size_t m_scan = 0;        // where the search for the next blank line resumes
    std::string m_carry;           // an incomplete UTF-8 sequence from the last chunk
    bool m_after_carriage_return = false;  // the last chunk ended in "\r": a "\n" next is its pair
};

// The value of one line of a stream when its field is "data", as server-sent events define it:
// the text after the first colon with one leading blank dropped ("data:x" and "data: x" are both
// "x"; a bare "data" is empty). None for other fields ("event:", "id:", "retry:") and comments
// (a line starting with a colon).
std::optional<std::string_view> sse_line_data(std::string_view line);

// The data of one event (its lines without the blank line that ended it): the values of its data
// lines joined by "\n", wherever they stand among its other fields; none when it has none. Several
// data lines are joined into `scratch`, which the answer then views.
std::optional<std::string_view> sse_event_data(std::string_view event, std::string& scratch);

}  // namespace orvane::chat
