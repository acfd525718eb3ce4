/*
 * Narrows a view to what lies between its first and last non-blank characters, copying nothing;
 * all-blank text gives an empty view.
 */
#include "tools/detection/lossy_utf8.h"

namespace orvane::tools {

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
