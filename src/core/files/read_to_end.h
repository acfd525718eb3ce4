// Reading a descriptor or a file whole, the counterpart of write_all.
#pragma once
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace orvane {

// Appends what `fd` holds from its position to its end to `out`, retrying interrupted reads.
// Returns 0, the errno of the failed read, or EFBIG when `out` would pass `limit` bytes (what came
// before stays in `out`). For blocking descriptors. Any thread.
int read_to_end(int fd, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

// read_to_end of the file at `path` (links followed), opened by open_regular_file: fails with the
// errno of opening it, EISDIR for a folder, or not_regular_file for a pipe, socket or device
// (file_error_text gives the text of each). Any thread.
int read_file(const std::filesystem::path& path, std::string& out,
              std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace orvane
