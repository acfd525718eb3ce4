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
// unix_millis, but later than every value it answered before in this process, so ids made from it
// differ even within one millisecond. Any thread.
std::int64_t unique_unix_millis();

// UTC as RFC 3339 with a "+00:00" offset: no fraction on a whole second, else 3, 6 or 9 digits,
// the fewest that hold it exactly ("2026-12-15T12:00:00.120+00:00").
std::string utc_rfc3339_text(std::chrono::system_clock::time_point when);

// Local time as "%Y-%m-%d %H:%M" (prompts, memory files, memory events).
std::string local_minute_text();

}  // namespace orvane
