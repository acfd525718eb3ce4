// Clock readings in the forms the records use.
#pragma once
#include <cstdint>
#include <string>

namespace orvane {

// Whole seconds since the Unix epoch immediately followed by the nanoseconds within the second,
// both decimal, unpadded: the suffix of new row ids ("sess_{}", "tpl_{}").
std::string new_time_id();

std::int64_t unix_seconds();
std::int64_t unix_millis();

// Local time as "%Y-%m-%d %H:%M" (prompts, memory files, memory events).
std::string local_minute_text();

}  // namespace orvane
