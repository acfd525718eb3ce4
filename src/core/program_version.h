// The running program's version text, one place for every part that compares or reports it.
#pragma once
#include <string_view>

namespace orvane {

inline constexpr std::string_view program_version = "0.2.1";

}  // namespace orvane
