// Clock readings in the forms the records use.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace orvane {

// Whole seconds since the Unix epoch immediately followed by the nanoseconds within the second,
// both decimal, unpadded: the suffix of new row ids ("sess_{}", "tpl_{}").
std::string new_time_id();

// The same text for a given instant. Before the epoch the seconds are rounded down (negative) and
// the nanoseconds count up from them, so "-1" then "500000000" is half a second before the epoch.
std::string time_id_at(std::chrono::system_clock::time_point when);

std::int64_t unix_seconds();
std::int64_t unix_millis();

// Local time as "%Y-%m-%d %H:%M" (prompts, memory files, memory events).
std::string local_minute_text();

}  // namespace orvane
