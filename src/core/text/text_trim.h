// Trims Unicode white space (the White_Space property: ASCII blanks and line breaks, NEL, no-break
// and ideographic spaces and the like) from both ends of UTF-8 text.
#pragma once
#include <string_view>

namespace orvane {

// Whether the code point has the White_Space property.
bool is_white_space(char32_t c);

// A view into `text` without leading and trailing white space; bytes that are not valid UTF-8
// are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane
