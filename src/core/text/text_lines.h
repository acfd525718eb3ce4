// Lines of a text: each ends at "\n" and loses one "\r" before it; a final "\n" starts no further
// line, and an empty text has none. Readers differ only on a last line with no "\n" after it.
#pragma once
#include <string>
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

// `text` with each run of "\r" and "\n" replaced by one space: a text kept as one line of a list
// (a remembered fact, a recalled memory) cannot start a line of its own there, such as a heading.
inline std::string one_line(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    bool breaking = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!breaking)
                line += ' ';
            breaking = true;
            continue;
        }
        breaking = false;
        line += c;
    }
    return line;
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
