#include "chat/stream/sse_stream.h"

#include "core/text/utf8.h"

#include <cstring>

namespace orvane::chat {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

void SseSplitter::decode_into_pending(std::string_view chunk)
{
    if (m_after_carriage_return && !chunk.empty()) {
        m_after_carriage_return = false;
        if (chunk.front() == '\n')
            chunk.remove_prefix(1);
    }
    std::string joined;
    if (!m_carry.empty()) {
        joined = std::move(m_carry);
        m_carry.clear();
        joined.append(chunk);
        chunk = joined;
    }
    m_pending.reserve(m_pending.size() + chunk.size());
    std::size_t at = 0;
    while (at < chunk.size()) {
        // Plain ASCII other than "\r" is copied in one run: the common case by far.
        std::size_t run = at;
        while (run < chunk.size() && static_cast<unsigned char>(chunk[run]) < 0x80 && chunk[run] != '\r')
            ++run;
        m_pending.append(chunk.data() + at, run - at);
        at = run;
        if (at == chunk.size())
            break;
        if (chunk[at] == '\r') {
            // "\r\n" and a lone "\r" both end a line, as the event-stream format allows. A "\r"
            // that ends the chunk ends its line at once (a stream of lone "\r" ends every chunk
            // so); a "\n" opening the next chunk is then its pair's second half.
            m_pending.push_back('\n');
            if (at + 1 == chunk.size()) {
                m_after_carriage_return = true;
                ++at;
                break;
            }
            at += chunk[at + 1] == '\n' ? 2 : 1;
            continue;
        }
        const auto sequence = utf8_sequence_at(chunk, at);
        if (sequence.complete()) {
            m_pending.append(chunk.data() + at, sequence.needed);
            at += sequence.needed;
            continue;
        }
        if (sequence.needed > 0 && at + sequence.valid == chunk.size()) {
            m_carry.assign(chunk.substr(at));  // the rest of the character comes with the next chunk
            break;
        }
        // Each byte of a broken sequence stands for one replacement character.
        m_pending.append(replacement.data(), replacement.size());
        ++at;
    }
}

void SseSplitter::feed(std::string_view chunk, const EventHandler& on_event)
{
    decode_into_pending(chunk);
    while (true) {
        const std::size_t blank = m_pending.find("\n\n", m_scan);
        if (blank == std::string::npos) {
            // Next time, look again from the last byte, where a "\n" may pair with a new one.
            m_scan = m_pending.size() > m_consumed ? m_pending.size() - 1 : m_consumed;
            break;
        }
        const std::string_view event(m_pending.data() + m_consumed, blank - m_consumed);
        m_consumed = blank + 2;
        m_scan = m_consumed;
        if (!on_event(event))
            break;
    }
    // Drop what was handed out once it is most of the buffer, so the front never grows unbounded.
    if (m_consumed > 0 && m_consumed * 2 >= m_pending.size()) {
        m_pending.erase(0, m_consumed);
        m_scan -= m_consumed;
        m_consumed = 0;
    }
}

std::optional<std::string_view> sse_line_data(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (line.substr(0, colon) != "data")
        return std::nullopt;  // another field, or a comment (an empty name)
    if (colon == std::string_view::npos)
        return std::string_view();
    auto value = line.substr(colon + 1);
    if (value.starts_with(' '))
        value.remove_prefix(1);
    return value;
}

std::optional<std::string_view> sse_event_data(std::string_view event, std::string& scratch)
{
    std::optional<std::string_view> data;
    bool joined = false;
    while (true) {
        const std::size_t end = event.find('\n');
        const auto line = event.substr(0, end);
        if (const auto value = sse_line_data(line)) {
            if (!data) {
                data = value;  // the common case: one data line, viewed where it stands
            } else {
                if (!joined) {
                    scratch.assign(*data);
                    joined = true;
                }
                scratch += '\n';
                scratch.append(*value);
            }
        }
        if (end == std::string_view::npos)
            break;
        event.remove_prefix(end + 1);
    }
    if (joined)
        data = scratch;
    return data;
}

}  // namespace orvane::chat
