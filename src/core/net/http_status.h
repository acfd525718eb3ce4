// HTTP status codes as error texts show them.
#pragma once
#include <string>

namespace orvane {

// "401 Unauthorized"; a code without a standard phrase: "599 <unknown status code>".
std::string status_with_reason(int status);

}  // namespace orvane
