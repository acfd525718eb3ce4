// Guesses from a model's name whether it may be offered a tool list at all.
#pragma once
#include <string_view>

namespace orvane::chat {

// False for the small models whose names say "lite", "nano" or "mini" (the last only where it does
// not continue a word, so "gemini" passes); true otherwise, also for an empty name. Case-insensitive.
bool model_supports_tools(std::string_view model);

}  // namespace orvane::chat
