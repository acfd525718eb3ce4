// UTF-8 decoding with replacement, following the "maximal subpart" rule: a broken sequence is
// replaced up to the first byte that cannot continue it, and decoding resumes at that byte.
#include "tools/lossy_utf8.h"

namespace orvane::tools {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[index]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++index;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;        // no overlong forms
            if (lead == 0xED) high = 0x9F;       // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;       // nothing above U+10FFFF
        }
        if (length == 0) {
            text += replacement;
            ++index;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && index + valid < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[index + valid]);
            const bool allowed = valid == 1 ? byte >= low && byte <= high : is_continuation(byte);
            if (!allowed)
                break;
            ++valid;
        }
        if (valid == length)
            text.append(bytes.substr(index, length));
        else
            text += replacement;
        index += valid;
    }
    return text;
}

std::string_view trim_blank(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace orvane::tools
