// Program output as text: bytes that are not valid UTF-8 become U+FFFD, so what a tool printed can
// be parsed, shown and serialised whatever its encoding.
#pragma once
#include <string>
#include <string_view>

namespace orvane::tools {

// `bytes` with every invalid UTF-8 sequence (its longest valid-looking prefix) replaced by one
// U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// `text` without white space (blank, tab, CR, LF, VT, FF) at either end.
std::string_view trim_blank(std::string_view text);

}  // namespace orvane::tools
