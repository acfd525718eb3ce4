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

// The length of the line break at the start of `text`: "\r", "\n", a vertical tab or a form feed,
// and the line breaks of Unicode (U+0085, U+2028, U+2029), which a reader may take for one as well;
// 0 for any other text.
inline std::size_t line_break_length(std::string_view text)
{
    if (text.empty())
        return 0;
    if (text[0] == '\r' || text[0] == '\n' || text[0] == '\v' || text[0] == '\f')
        return 1;
    if (text.starts_with("\xC2\x85"))
        return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

// `text` with each run of line breaks replaced by one space: a text kept as one line of a list
// (a remembered fact, a recalled memory) cannot start a line of its own there, such as a heading.
inline std::string one_line(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    bool breaking = false;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = line_break_length(text.substr(at))) {
            if (!breaking)
                line += ' ';
            breaking = true;
            at += length;
            continue;
        }
        breaking = false;
        line += text[at++];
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
