// Lines of a text: each ends at "\n" and loses one "\r" before it; a final "\n" starts no further
// line, and an empty text has none. Readers differ only on a last line with no "\n" after it.
#pragma once
#include <string_view>
#include <vector>

namespace orvane {

// What a last line with no "\n" after it does with a "\r" it ends in: kept where the text is shown
// or rewritten as it stands, dropped where a tool's or a file format's own output is parsed.
enum class FinalReturn { Kept, Dropped };

// Calls `visit` with each line until it returns false.
template <class Visit>
void for_each_line(std::string_view text, FinalReturn final_return, Visit&& visit)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        auto line = text.substr(start, end - start);
        if ((!last || final_return == FinalReturn::Dropped) && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!visit(line))
            return;
        start = end + 1;
    }
}

inline std::vector<std::string_view> split_lines(std::string_view text, FinalReturn final_return)
{
    std::vector<std::string_view> lines;
    for_each_line(text, final_return, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

}  // namespace orvane
