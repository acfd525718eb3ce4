// Opens an address or a file with the user's default program (xdg-open, argument vector only).
#pragma once
#include "core/result.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::platform {

// Starts the opener with `target` as its one argument and returns without waiting for it or for
// the program it starts; the opener is reaped in the background. Fails when the target is empty or
// the opener cannot be found or started. The opener can be replaced with ORVANE_OPENER, a program
// name or path (tests use a stub that records its argument). Any thread.
Result<> open_with_system(const std::string& target);

// Whether `url` may be handed to the opener on a page's behalf: http, https or mailto, with
// something after the scheme and no control characters. A file path or another scheme would let
// page content start local programs through the desktop's handlers.
bool openable_address(std::string_view url);

// The opener program open_with_system starts: ORVANE_OPENER when set, else xdg-open, found on PATH.
// For callers that run it themselves and wait for its answer. Any thread.
Result<std::filesystem::path> opener_program();

}  // namespace orvane::platform
