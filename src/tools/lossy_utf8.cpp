// UTF-8 decoding with replacement, following the "maximal subpart" rule: a broken sequence is
// replaced up to the first byte that cannot continue it, and decoding resumes at that byte.
#include "tools/lossy_utf8.h"

#include "core/utf8.h"

namespace orvane::tools {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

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
        index += sequence.needed == 0 ? 1 : sequence.valid;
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
