// Version texts as tools print them: finding one in a program's output, and ordering two. A version
// is used exactly as found (2.0.14, 2025.01.15), never normalised.
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// The first version in `text`: the leftmost three dotted numbers (a leading "v" or "V" is not part
// of it), else the leftmost date-like version (2025.1.15, 2025-01-15). Digits are any Unicode
// decimal digits. None when neither is there; two dotted numbers (1.2) are not a version.
std::optional<std::string> parse_version(std::string_view text);

// Orders `first` against `second` by their numeric pieces, split at ".", "-" and "+". A piece that
// is empty, holds anything but ASCII digits or overflows 64 bits is dropped (not read as 0); a
// missing position counts as 0. So 1.2 == 1.2.0, 1.10.0 > 1.9.9 and 1.2.3-beta.1 > 1.2.3.
std::strong_ordering compare_versions(std::string_view first, std::string_view second);

}  // namespace orvane::tools
