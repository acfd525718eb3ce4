// Gathers an HTTP response head from its lines, as libcurl's header callback hands them over one
// at a time.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

using HeadFields = std::vector<std::pair<std::string, std::string>>;

enum class HeadLine { Status, End, Field };

// Reads `line` (its line break may stay on) into the head being gathered. A status line
// ("HTTP/1.1 200 OK") starts a new head: `fields` is cleared and `status` and, when given,
// `reason` are set, so the heads of redirects and of 1xx answers give way to the final one. A
// blank line is the head's end. Any other line is a field: "Name: value" is appended with both
// sides trimmed, a line starting with a space or tab continues the last value, and a line with no
// name is dropped. Any thread.
HeadLine read_head_line(std::string_view line, int& status, HeadFields& fields, std::string* reason = nullptr);

}  // namespace orvane
