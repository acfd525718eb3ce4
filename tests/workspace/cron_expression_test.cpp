// The cron parser and the next-time search: syntax as one table, next times as one table (in UTC
// and across a daylight-saving change), and a cross-check against the npm package cron-parser.
#include "workspace/cron_expression.h"

#include "support/source_dir.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using orvane::workspace::CronExpression;
using orvane::workspace::normalize_cron_expression;
using Clock = std::chrono::system_clock;

using orvane::testing::LocalZone;

Clock::time_point utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm wall{};
    wall.tm_year = year - 1900;
    wall.tm_mon = month - 1;
    wall.tm_mday = day;
    wall.tm_hour = hour;
    wall.tm_min = minute;
    wall.tm_sec = second;
    return Clock::from_time_t(timegm(&wall));
}

std::string utc_text(Clock::time_point at)
{
    const std::time_t t = Clock::to_time_t(at);
    std::tm wall{};
    gmtime_r(&t, &wall);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &wall);
    return text;
}

TEST(CronExpression, FiveFieldsGetASecondsFieldAndOthersStayAsTheyAre)
{
    EXPECT_EQ(normalize_cron_expression("*/5 * * * *"), "0 */5 * * * *");
    EXPECT_EQ(normalize_cron_expression("  1 2 3 4 5 "), "0   1 2 3 4 5 ");
    EXPECT_EQ(normalize_cron_expression("0 0 12 * * ?"), "0 0 12 * * ?");
    EXPECT_EQ(normalize_cron_expression("* * * *"), "* * * *");
}

struct SyntaxCase {
    const char* expression;
    const char* error;  // a piece of the error text, or null when it parses
};

class CronSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(CronSyntax, ParsesOrSaysWhatIsWrong)
{
    const auto parsed = CronExpression::parse(GetParam().expression);
    if (!GetParam().error) {
        EXPECT_TRUE(parsed) << parsed.error().text;
        return;
    }
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().text.find(GetParam().error), std::string::npos) << parsed.error().text;
}

INSTANTIATE_TEST_SUITE_P(Table, CronSyntax,
                         testing::Values(SyntaxCase{"* * * * * *", nullptr}, SyntaxCase{"0 0 12 * * ? 2030", nullptr},
                                         SyntaxCase{"0 15,45 8-18/2 1,15 JAN-jun MON-FRI", nullptr},
                                         SyntaxCase{"0 0 0 * * 7", nullptr}, SyntaxCase{"0 5/15 * * * *", nullptr},
                                         SyntaxCase{"* * * *", "实际为 4 个"}, SyntaxCase{"* * * * * * * *", "实际为 8 个"},
                                         SyntaxCase{"60 * * * * *", "超出范围 0-59"}, SyntaxCase{"0 0 24 * * *", "超出范围 0-23"},
                                         SyntaxCase{"0 0 0 0 * *", "超出范围 1-31"}, SyntaxCase{"0 0 0 * 13 *", "超出范围 1-12"},
                                         SyntaxCase{"0 0 0 * * 8", "超出范围 0-7"}, SyntaxCase{"0 0 0 * * * 2100", "超出范围"},
                                         SyntaxCase{"0 */0 * * * *", "步长"}, SyntaxCase{"0 1,,2 * * * *", "空项"},
                                         SyntaxCase{"0 5-1 * * * *", "起点大于终点"}, SyntaxCase{"0 0 0 * FOO *", "无法识别"},
                                         SyntaxCase{"0 0 0 * * MON-", "无法识别"}, SyntaxCase{"0 1/2/3 * * * *", "多个"}));

struct NextCase {
    const char* expression;
    Clock::time_point from;
    const char* next;  // UTC, or null for none
};

class CronNextInUtc : public testing::TestWithParam<NextCase> {};

TEST_P(CronNextInUtc, FindsTheFirstMatchingSecond)
{
    LocalZone zone("UTC");
    const auto expression = CronExpression::parse(normalize_cron_expression(GetParam().expression));
    ASSERT_TRUE(expression) << expression.error().text;
    const auto next = expression->next_at_or_after(GetParam().from);
    if (!GetParam().next) {
        EXPECT_FALSE(next) << utc_text(*next);
        return;
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(utc_text(*next), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CronNextInUtc,
    testing::Values(
        // Five stars at 10:00:10.4 wait for 10:01:00.
        NextCase{"* * * * *", utc(2026, 12, 16, 10, 0, 10) + std::chrono::milliseconds(400), "2026-12-16 10:01:00"},
        NextCase{"* * * * * *", utc(2026, 12, 16, 10, 0, 10), "2026-12-16 10:00:10"},
        // Monday to Friday: the day-of-month star leaves the choice to the weekday (2026-12-19 is a Saturday).
        NextCase{"30 9 * * 1-5", utc(2026, 12, 19, 0, 0, 0), "2026-12-21 09:30:00"},
        // Both day fields restricted: either matches (the 1st, or a Friday).
        NextCase{"0 0 1 * 5", utc(2026, 12, 2, 0, 0, 0), "2026-12-04 00:00:00"},
        NextCase{"0 0 0 1 * FRI", utc(2026, 12, 26, 0, 0, 0), "2027-01-01 00:00:00"},
        NextCase{"0 0 0 29 FEB ?", utc(2026, 3, 1, 0, 0, 0), "2028-02-29 00:00:00"},
        NextCase{"0 0 0 * * SUN", utc(2026, 12, 16, 0, 0, 0), "2026-12-20 00:00:00"},
        NextCase{"0 0 0 * * 7", utc(2026, 12, 16, 0, 0, 0), "2026-12-20 00:00:00"},
        NextCase{"15/20 * * * * *", utc(2026, 12, 16, 10, 0, 36), "2026-12-16 10:00:55"},
        NextCase{"0 0 12 * * ? 2030", utc(2026, 12, 16, 0, 0, 0), "2030-01-01 12:00:00"},
        NextCase{"0 0 0 31 DEC ? 2099", utc(2026, 1, 1, 0, 0, 0), "2099-12-31 00:00:00"},
        NextCase{"0 0 0 30 FEB ?", utc(2026, 1, 1, 0, 0, 0), nullptr},
        NextCase{"0 0 0 1 1 ? 2020", utc(2026, 1, 1, 0, 0, 0), nullptr}));

TEST(CronNext, DaylightSavingGapIsSkippedAndTheSearchEnds)
{
    LocalZone zone("America/New_York");
    // 2026-03-08: 02:00 local becomes 03:00, so 02:30 does not exist that day.
    const auto expression = CronExpression::parse("0 30 2 * * *");
    ASSERT_TRUE(expression);
    const auto next = expression->next_at_or_after(utc(2026, 3, 8, 5, 0, 0));  // 00:00 EST
    ASSERT_TRUE(next);
    EXPECT_EQ(utc_text(*next), "2026-03-09 06:30:00");  // 02:30 EDT the next day
    // Every second of the changing hour still works.
    const auto every_minute = CronExpression::parse("0 * * * * *");
    ASSERT_TRUE(every_minute);
    EXPECT_EQ(utc_text(*every_minute->next_at_or_after(utc(2026, 3, 8, 6, 59, 30))), "2026-03-08 07:00:00");
}

// 2026-10-25 in Berlin: at 03:00 CEST (01:00 UTC) the clock goes back to 02:00 CET, so the wall
// times from 02:00 to 02:59:59 come twice. A job at a fixed hour fires at the first of them only;
// a job of every hour fires in both passes.
TEST(CronNext, TheHourThatSummerTimesEndRepeatsFiresAFixedTimeOnce)
{
    LocalZone zone("Europe/Berlin");
    struct Case {
        const char* expression;
        Clock::time_point from;
        const char* next;
    };
    for (const auto& [text, from, next] : std::vector<Case>{
             {"0 30 2 * * *", utc(2026, 10, 24, 23, 0, 0), "2026-10-25 00:30:00"},        // 02:30 CEST
             {"0 30 2 * * *", utc(2026, 10, 25, 0, 30, 1), "2026-10-26 01:30:00"},        // not 02:30 CET: the next day
             {"0 */20 2 * * *", utc(2026, 10, 25, 0, 40, 1), "2026-10-26 01:00:00"},      // the hour's times, once each
             {"0 30 * * * *", utc(2026, 10, 25, 0, 30, 1), "2026-10-25 01:30:00"},        // every hour: 02:30 CET too
             {"0 * * * * *", utc(2026, 10, 25, 0, 59, 30), "2026-10-25 01:00:00"},        // every minute goes on
             {"0 30 1,3 * * *", utc(2026, 10, 25, 0, 0, 0), "2026-10-25 02:30:00"},       // hours outside the repeat
             {"0 30 2 * * *", utc(2026, 3, 29, 0, 0, 0), "2026-03-30 00:30:00"}}) {       // spring: 02:30 does not exist
        SCOPED_TRACE(text);
        const auto expression = CronExpression::parse(text);
        ASSERT_TRUE(expression) << expression.error().text;
        const auto found = expression->next_at_or_after(from);
        ASSERT_TRUE(found);
        EXPECT_EQ(utc_text(*found), next) << "after " << utc_text(from);
    }
}

// The same first five times as the npm package cron-parser, in UTC.
TEST(CronNext, AgreesWithCronParser)
{
    // The repository's own node_modules hold the package.
    const std::string source = orvane::testing::source_dir().string();
    const std::array<const char*, 4> expressions = {"0 */15 9-17 * * 1-5", "30 0 0 1,15 * *", "0 0 12 * JAN,JUL MON",
                                                    "*/20 5 4 * * *"};
    LocalZone zone("UTC");
    const auto start = utc(2026, 12, 16, 10, 0, 10);
    for (const char* text : expressions) {
        const std::string script = fmt::format(
            "const p=require('cron-parser');const e=(p.CronExpressionParser||p).parse('{}',"
            "{{currentDate:new Date({}),tz:'UTC'}});const o=[];for(let i=0;i<5;i++)o.push(e.next().toDate().getTime()/1000);"
            "console.log(JSON.stringify(o))",
            text, std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count() - 1);
        const std::string command = fmt::format("cd '{}' && node -e \"{}\"", source, script);
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::string output;
        char buffer[4096];
        while (const auto got = fread(buffer, 1, sizeof buffer, pipe.get()))
            output.append(buffer, got);
        const auto theirs = nlohmann::json::parse(output, nullptr, false);
        ASSERT_TRUE(theirs.is_array()) << text << ": " << output;

        const auto expression = CronExpression::parse(text);
        ASSERT_TRUE(expression) << expression.error().text;
        auto from = start;
        for (const auto& their_next : theirs) {
            const auto ours = expression->next_at_or_after(from);
            ASSERT_TRUE(ours) << text;
            EXPECT_EQ(Clock::to_time_t(*ours), their_next.get<std::int64_t>()) << text << " after " << utc_text(from);
            from = *ours + std::chrono::seconds(1);
        }
    }
}

}  // namespace
