#include "chat/sse_stream.h"

#include <cstring>

namespace orvane::chat {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `at` (1 to 4), 0 when the bytes there are invalid, or -1
// when they are a valid start that the text ends too early to finish.
int sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;        // no overlong forms
        if (lead == 0xED) high = 0x9F;       // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;       // nothing above U+10FFFF
    } else
        return 0;
    for (int i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return -1;
        const unsigned char next = byte(at + i);
        if (i == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

}  // namespace

void SseSplitter::decode_into_pending(std::string_view chunk)
{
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
            if (at + 1 == chunk.size()) {
                m_carry.assign(1, '\r');  // the "\n" may come with the next chunk
                break;
            }
            m_pending.push_back(chunk[at + 1] == '\n' ? '\n' : '\r');
            at += chunk[at + 1] == '\n' ? 2 : 1;
            continue;
        }
        const int length = sequence_length(chunk, at);
        if (length < 0) {
            m_carry.assign(chunk.substr(at));
            break;
        }
        if (length == 0) {
            m_pending.append(replacement.data(), replacement.size());
            ++at;
            continue;
        }
        m_pending.append(chunk.data() + at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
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

std::optional<std::string_view> sse_event_data(std::string_view event)
{
    if (!event.starts_with("data: "))
        return std::nullopt;
    return event.substr(6);
}

}  // namespace orvane::chat
