// The MCP servers' own log files in the application data folder: "mcp_startup.log", one line per
// launch decision, and one standard-error log per server. Both are mode 0600: they hold command
// lines (never environment or header values).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvane::mcp {

// At most this many bytes stand in "mcp_startup.log": before a line would pass it, the file
// becomes "mcp_startup.1.log" (the older ones "….2.log" and "….3.log", the oldest dropped), as the
// program's own log rotates.
inline constexpr std::uintmax_t max_startup_log_bytes = 5u << 20;
inline constexpr int kept_startup_logs = 3;

// Appends "[{unix seconds}] {message}\n" in one write. Every failure is ignored. Any thread.
void append_mcp_startup_log(std::string_view message);

// app_data_dir()/"mcp_stderr.{id}.log", the id with every byte but letters, digits, "-", "_" and
// "." replaced by "_", so an id never names a path outside the folder.
std::filesystem::path mcp_stderr_log_path(std::string_view server_id);

}  // namespace orvane::mcp
