/*
 * Feeds raw header lines one at a time to read_head_line and compares what they leave behind with
 * the expected head. Status, reason and fields are passed back in on every call, so they carry the
 * state from line to line and the order of a case's lines matters. The returned kind is checked
 * for the final line only.
 */
#include "core/net/response_head_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane::HeadFields;
using orvane::HeadLine;
using orvane::read_head_line;

// The lines are read in order into one head; the last line's kind is `last`.
struct HeadCase {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string reason;
    HeadFields fields;
    HeadLine last;
};

class ReadHeadLine : public testing::TestWithParam<HeadCase> {};

TEST_P(ReadHeadLine, GathersTheFinalHead)
{
    // Neither start value is ever expected: status_line_without_code wants 0 and an empty reason,
    // so a reader that left these untouched would fail.
    int status = -1;
    std::string reason = "stale";
    HeadFields fields;
    HeadLine last{};
    for (const auto& line : GetParam().lines)
        last = read_head_line(line, status, fields, &reason);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_EQ(reason, GetParam().reason);
    EXPECT_EQ(fields, GetParam().fields);
    EXPECT_EQ(last, GetParam().last);
}

// In interim_head_gives_way the second status line clears what the 100 head gathered: X-Early
// goes, and the reason becomes empty because "HTTP/2 404" has none.
INSTANTIATE_TEST_SUITE_P(
    Heads, ReadHeadLine,
    testing::Values(
        HeadCase{"status_and_trimmed_fields",
                 {"HTTP/1.1 200 OK\r\n", "Content-Type:  text/plain \r\n", "X-Empty:\r\n", "\r\n"},
                 200, "OK", {{"Content-Type", "text/plain"}, {"X-Empty", ""}}, HeadLine::End},
        HeadCase{"interim_head_gives_way",
                 {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/2 404\r\n", "Via: a\r\n"},
                 404, "", {{"Via", "a"}}, HeadLine::Field},
        HeadCase{"folded_value_continues",
                 {"HTTP/1.1 200 OK\r\n", "X-Long: first\r\n", "\t second\r\n"},
                 200, "OK", {{"X-Long", "first second"}}, HeadLine::Field},
        HeadCase{"line_without_name_dropped",
                 {"HTTP/1.1 502 Bad Gateway\r\n", ": nameless\r\n", "garbage\r\n"},
                 502, "Bad Gateway", {}, HeadLine::Field},
        HeadCase{"status_line_without_code", {"HTTP/1.1\r\n"}, 0, "", {}, HeadLine::Status}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
