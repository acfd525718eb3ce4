// Full Unicode lower-casing for the texts the agent's guards compare: command lines, file-name
// queries, the permission mode.
#pragma once
#include <string>
#include <string_view>

namespace orvane::harness {

// `text` lower-cased by the root locale's full mapping (one character may become several); invalid
// UTF-8 is replaced by U+FFFD first. Any thread.
std::string unicode_lower(std::string_view text);

}  // namespace orvane::harness
