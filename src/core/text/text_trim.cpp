#include "core/text/text_trim.h"

#include <cstdint>

namespace orvane {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Decodes the character that starts at `at` (1 to 3 bytes suffice for every white space); answers
// its length, or 0 when the bytes there are not white space.
std::size_t white_space_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
    const std::uint32_t lead = byte(at);
    if (lead < 0x80)
        return is_white_space(lead) ? 1 : 0;
    if ((lead & 0xE0) == 0xC0 && at + 1 < text.size())
        return is_white_space(((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F)) && (byte(at + 1) & 0xC0) == 0x80 ? 2 : 0;
    if ((lead & 0xF0) == 0xE0 && at + 2 < text.size() && (byte(at + 1) & 0xC0) == 0x80 &&
        (byte(at + 2) & 0xC0) == 0x80)
        return is_white_space(((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F)) ? 3 : 0;
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_at(text, begin);
        if (length == 0)
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character (at most 3 bytes for white space).
        std::size_t start = end - 1;
        while (start > begin && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (white_space_at(text, start) != end - start)
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orvane
