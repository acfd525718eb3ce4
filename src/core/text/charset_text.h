// Text in the legacy encodings files still arrive in (GBK from Chinese Windows, the DOS code page of
// ZIP names), decoded to UTF-8 by ICU's converters.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// `bytes` decoded by the ICU converter `charset` ("windows-936", "ibm-437"), or none when a byte
// sequence does not decode (never a replacement character) or ICU has no such converter. Any thread.
std::optional<std::string> decode_strictly(const char* charset, std::string_view bytes);

}  // namespace orvane
