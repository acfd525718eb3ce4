// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once
#include <string>
#include <string_view>

namespace orvane {

// 4·ceil(n/3) characters for n bytes; empty for empty. Any thread.
std::string encode_base64(std::string_view bytes);

}  // namespace orvane
