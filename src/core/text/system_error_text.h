// The text a user reads for a system error number: Chinese for the errors people meet, the C
// library's own text for the rest. Safe to call from any thread.
#pragma once
#include <string>
#include <system_error>

namespace orvane {

std::string system_error_text(int errno_value);

// Errors of the generic and system categories read as their errno; others keep their own message.
std::string system_error_text(const std::error_code& error);

}  // namespace orvane
