/*
 * Checks, repairs, cuts and writes UTF-8. utf8_sequence_at judges one sequence by its lead byte;
 * is_utf8, lossy_utf8 and Utf8ChunkDecoder build on its `needed` and `valid` counts. The two
 * length functions look at continuation bytes alone, so they suit text already known to be
 * well-formed.
 */
#include "core/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, 1};
    Utf8Sequence sequence;
    // Only the second byte can have a narrower range than 80 to BF; later bytes are tested by
    // their top two bits.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        sequence.needed = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence.needed = 3;
        if (lead == 0xE0) low = 0xA0;        // no overlong forms
        if (lead == 0xED) high = 0x9F;       // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence.needed = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;       // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0 and C1 (overlong forms only) and F5 to FF start no sequence, so
        // both counts stay 0.
        return sequence;
    }
    sequence.valid = 1;
    while (sequence.valid < sequence.needed && at + sequence.valid < text.size()) {
        const unsigned char next = byte(at + sequence.valid);
        const bool allowed = sequence.valid == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
        if (!allowed)
            break;
        ++sequence.valid;
    }
    return sequence;
}

bool is_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        // Runs of ASCII, the bulk of source text, are passed eight bytes at a time.
        std::uint64_t block = 0;
        if (at + sizeof block <= text.size()) {
            std::memcpy(&block, text.data() + at, sizeof block);
            // A byte is ASCII when its top bit is clear, so one mask tests all eight, whatever the
            // byte order of the machine.
            if ((block & 0x8080808080808080ull) == 0) {
                at += sizeof block;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const auto sequence = utf8_sequence_at(text, at);
        if (!sequence.complete())
            return false;
        at += sequence.needed;
    }
    return true;
}

void append_utf8(std::string& out, char32_t code)
{
    // Replaced before the length is chosen, so U+FFFD takes the three-byte branch below. There
    // U+4F60, for example, becomes E4 BD A0.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        const auto sequence = utf8_sequence_at(bytes, index);
        if (sequence.complete())
            text.append(bytes.substr(index, sequence.needed));
        else
            text += replacement;
        // Each step is at least one byte, as `valid` is 1 or more once `needed` is set. E4 BD 41
        // gives one U+FFFD for the first two bytes, and 41 is then read afresh as "A".
        index += sequence.needed == 0 ? 1 : sequence.valid;
    }
    return text;
}

std::string_view utf8_cut(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[bytes] is the first byte left out; while it continues a character, the cut lies inside
    // one. A three-byte character cut at 2 goes back to 0.
    while (bytes > 0 && is_continuation(text[bytes]))
        --bytes;
    return text.substr(0, bytes);
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_continuation(text[at]))
            continue;
        // Tested at the start of the next character, so the last one counted is included whole:
        // for "a你b" and a count of 2 the answer is 4.
        if (characters == count)
            return at;
        ++characters;
    }
    return text.size();
}

std::string Utf8ChunkDecoder::take(std::string_view chunk)
{
    m_pending.append(chunk);
    std::size_t keep = m_pending.size();
    // A cut sequence can only be the last three bytes.
    for (std::size_t back = 1; back <= 3 && back <= m_pending.size(); ++back) {
        const std::size_t at = m_pending.size() - back;
        const auto sequence = utf8_sequence_at(m_pending, at);
        // Held back only if well-formed up to the very end: after E4 BD the lead is found at
        // `back` 2 with `valid` 2 of 3, and A0 in the next chunk completes it.
        if (sequence.needed > 1 && at + sequence.valid == m_pending.size() && sequence.valid < sequence.needed) {
            keep = at;
            break;
        }
        // A lead byte whose sequence is complete or broken leaves nothing to wait for; only a byte
        // that starts no sequence lets the search go further back.
        if (sequence.needed != 0)
            break;
    }
    std::string text = lossy_utf8(std::string_view(m_pending).substr(0, keep));
    m_pending.erase(0, keep);
    return text;
}

std::string Utf8ChunkDecoder::finish()
{
    std::string text = lossy_utf8(m_pending);
    m_pending.clear();
    return text;
}

}  // namespace orvane
