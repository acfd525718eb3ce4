// From a request path of the program's own origin to the key of the embedded asset table.
#pragma once
#include <string>
#include <string_view>

namespace orvane::context {

// Decodes %XX escapes (a "%" not followed by two hex digits stays as it is), then turns the bytes
// into UTF-8, with U+FFFD for each sequence that is not UTF-8.
std::string percent_decode_lossy(std::string_view text);

// The key a request path names: the query and fragment dropped, one trailing "/" removed,
// percent-decoded, the leading "/" removed, "" taken as "index.html", then "/" and the path's
// components joined by "/" (empty and "." components dropped). "/" → "/index.html",
// "/logos/a%20b.svg" → "/logos/a b.svg".
std::string asset_key_for_path(std::string_view path);

}  // namespace orvane::context
