// Log files written one line per call that stay bounded: before a line would take the file past its
// size, the file moves aside to numbered older copies, of which a fixed number is kept.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvane {

struct LogBounds {
    std::uintmax_t max_bytes = 5u << 20;  // of the file being written
    int older_files = 3;                  // "x.1.log" (the newest) … "x.3.log"
};

// "x.{number}.log" beside "x.log": the older copy `number` of `file`.
std::filesystem::path older_log_path(const std::filesystem::path& file, int number);

// Appends `line` in one write to `file`, opened per call (so no descriptor outlives it) with
// O_APPEND and O_NOFOLLOW, created with mode 0600; a symlink at its name is refused. A line that
// would take a non-empty file past `bounds.max_bytes` first moves the file to older copy 1, each
// older copy up by one, and drops the one past `bounds.older_files`. The folder must exist. Every
// failure is silent: the line is lost. Any thread: appends and moves are one at a time.
void append_to_bounded_log(const std::filesystem::path& file, std::string_view line, LogBounds bounds = {});

}  // namespace orvane
