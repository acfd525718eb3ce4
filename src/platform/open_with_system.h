// Opens an address or a file with the user's default program (xdg-open, argument vector only).
#pragma once
#include "core/result.h"
#include <string>

namespace orvane::platform {

// Starts the opener and returns without waiting for the program it starts. The opener can be
// replaced with ORVANE_OPENER (tests use a stub that records its argument).
Result<> open_with_system(const std::string& target);

}
