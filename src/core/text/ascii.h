// ASCII-only text helpers, for protocol text (header names, hosts, hex digits) where a locale or
// Unicode case rule must not apply.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// `text` with A–Z lowered; every other byte unchanged.
inline std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// `text` without leading and trailing ASCII blanks (space, tab, line breaks, form feed, vertical tab).
inline std::string_view trim_ascii_blanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// `bytes` in lowercase hexadecimal, two digits to a byte, appended to `out`.
inline void append_hex(std::string& out, std::span<const std::uint8_t> bytes)
{
    constexpr char digits[] = "0123456789abcdef";
    out.reserve(out.size() + 2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

}  // namespace orvane
