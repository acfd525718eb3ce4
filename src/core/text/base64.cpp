/*
 * Converts through 24-bit groups: three bytes are cut into four six-bit digits, and four digits
 * are packed back into at most three bytes. The decoding table is built at compile time from the
 * encoder's alphabet, so the two directions agree. Decoding returns none at the first fault,
 * dropping what it had gathered.
 */
#include "core/text/base64.h"

#include <array>

namespace orvane {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's six-bit value, or -1 for a byte outside the alphabet.
constexpr std::array<signed char, 256> sextets = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}();

}  // namespace

std::string encode_base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    // One or two bytes remain, the missing ones counting as zero bits: "M" (0x4D) gives digits 19
    // and 16, hence "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += rest == 2 ? alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the second-last exists.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        // Only the last group may be short; "=" anywhere else is looked up in the table, gives -1
        // and is refused.
        const std::size_t digits = last ? 4 - padding : 4;
        unsigned group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int value = k < digits ? sextets[static_cast<unsigned char>(text[at + k])] : 0;
            if (value < 0)
                return std::nullopt;
            group = group << 6 | static_cast<unsigned>(value);
        }
        // "TQ==" packs to 0x4D0000 and yields one byte; "TR==" packs to 0x4D1000, whose leftover
        // bits refuse it below.
        out += static_cast<char>(group >> 16 & 0xff);
        if (digits > 2)
            out += static_cast<char>(group >> 8 & 0xff);
        if (digits > 3)
            out += static_cast<char>(group & 0xff);
        // The bits below the last whole byte must be zero, as an encoder writes them.
        if ((digits == 2 && (group & 0xffff)) || (digits == 3 && (group & 0xff)))
            return std::nullopt;
    }
    return out;
}

}  // namespace orvane
