// Whether a user's TOML file reads as TOML 1.0, so that an edit made in its text (which keeps every
// byte around the edit) is known to start from a file that a TOML reader would have taken.
#pragma once
#include <string_view>

namespace orvane::tools {

// True when `text` is a TOML 1.0 document: valid UTF-8, every line a comment, a table header or a
// key/value pair with a well-formed value, no key or table defined twice. Nesting of arrays and
// inline tables deeper than 128 levels counts as invalid. Any thread.
bool is_valid_toml(std::string_view text);

}  // namespace orvane::tools
