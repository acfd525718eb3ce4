/*
 * Sorts each header line into status, end or field; the head so far lives in the caller's
 * variables, so lines must come in order of arrival.
 */
#include "core/net/response_head_line.h"

namespace orvane {

namespace {

std::string_view trim_field(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

HeadLine read_head_line(std::string_view line, int& status, HeadFields& fields, std::string* reason)
{
    if (line.starts_with("HTTP/")) {
        fields.clear();
        status = 0;
        if (reason)
            reason->clear();
        // "HTTP/1.1 404 Not Found" gives 404 and the reason "Not Found"; without a space the
        // status stays 0 and the reason empty.
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            std::size_t index = space + 1;
            for (; index < line.size() && line[index] >= '0' && line[index] <= '9'; ++index)
                status = status * 10 + (line[index] - '0');
            if (reason)
                *reason = trim_field(line.substr(index));
        }
        return HeadLine::Status;
    }
    if (trim_field(line).empty())
        return HeadLine::End;
    // The blank test above has already returned for an empty line, so front() has a character to
    // read.
    if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
        auto& value = fields.back().second;
        value += ' ';
        value += trim_field(line);
        return HeadLine::Field;
    }
    // Only the first colon splits: "Host: a:80" gives the value "a:80".
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        fields.emplace_back(std::string(trim_field(line.substr(0, colon))), std::string(trim_field(line.substr(colon + 1))));
    return HeadLine::Field;
}

}  // namespace orvane
