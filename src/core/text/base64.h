// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// 4·ceil(n/3) characters for n bytes; empty for empty. Any thread.
std::string encode_base64(std::string_view bytes);

// The bytes of padded standard Base64; none for any other character, a wrong length or bits left
// over after the last byte. Any thread.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace orvane
