// The database layer's own diagnostic lines, in "tarnwell_debug.log" inside the user's private
// temporary folder. Lines never carry a key.
#pragma once
#include <string_view>

namespace orvane::db {

inline constexpr const char* debug_log_name = "tarnwell_debug.log";

// Appends `message` and one "\n" (no time or level added). The file is created with mode 0600 and a
// symlink at its name is refused. A line that would take it past 5 MiB starts a new file, the full
// one kept as "tarnwell_debug.1.log" (three older files at most). Every failure is silent: the line
// is lost and the caller goes on. Any thread; lines of two threads may interleave in either order.
void write_debug_log(std::string_view message);

}  // namespace orvane::db
