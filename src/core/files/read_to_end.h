// Reading a descriptor whole, the counterpart of write_all. A file at a path from outside is read
// through regular_file.h, which bounds it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace orvane {

// Appends what `fd` holds from its position to its end to `out`, retrying interrupted reads.
// Returns 0, the errno of the failed read, or EFBIG when `out` would pass `limit` bytes (what came
// before stays in `out`). `on_piece`, when given, is called after each piece read. For blocking
// descriptors. Any thread.
int read_to_end(int fd, std::string& out, std::size_t limit, const std::function<void()>& on_piece = nullptr);

}  // namespace orvane
