// Program output as text: invalid UTF-8 becomes U+FFFD (the decoder is core's), and blank ends trimmed.
#pragma once
#include "core/text/utf8.h"

#include <string>
#include <string_view>

namespace orvane::tools {

using orvane::lossy_utf8;

// `text` without white space (blank, tab, CR, LF, VT, FF) at either end.
std::string_view trim_blank(std::string_view text);

}  // namespace orvane::tools
