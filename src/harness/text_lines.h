// Lines of a text as the file tools and change summaries read them: each ends at "\n" and loses one
// "\r" before it; a final "\n" starts no further line.
#pragma once
#include <string_view>
#include <vector>

namespace orvane::harness {

// Calls `visit` with each line until it returns false.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        auto line = text.substr(start, end - start);
        if (!last && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!visit(line))
            return;
        start = end + 1;
    }
}

inline std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

}  // namespace orvane::harness
