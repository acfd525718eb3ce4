// Cron expressions with a seconds field first and an optional year last, and the search for the
// next local time they name. Fields: second minute hour day-of-month month day-of-week [year].
// Each field is a list of `*`, `?`, `N`, `A-B`, `*/S`, `A-B/S` or `A/S`; months take JAN–DEC and
// weekdays SUN–SAT (0 and 7 are both Sunday). When both day fields are restricted a day matches
// either of them, the usual cron rule.
#pragma once
#include "core/result.h"

#include <bitset>
#include <ctime>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::workspace {

// A stored expression of exactly five whitespace-separated fields gets a seconds field of 0 in
// front; any other text is returned unchanged.
std::string normalize_cron_expression(std::string_view stored);

class CronExpression {
public:
    using Clock = std::chrono::system_clock;

    // Six or seven fields; the error text says which field is wrong and why.
    static Result<CronExpression> parse(std::string_view text);

    // The first whole second at or after `from` (its fraction dropped) that matches in local time,
    // or none when no such second comes before the year 2100. When summer time ends and the clock
    // repeats an hour, an expression of fixed hours matches only the first pass of that hour's
    // times; one of every hour matches both.
    std::optional<Clock::time_point> next_at_or_after(Clock::time_point from) const;

    // Whether the local broken-down time matches every field.
    bool matches(const std::tm& local) const;

private:
    std::bitset<60> m_seconds;
    std::bitset<60> m_minutes;
    std::bitset<24> m_hours;
    std::bitset<32> m_days;      // 1–31
    std::bitset<13> m_months;    // 1–12
    std::bitset<7> m_weekdays;   // 0 = Sunday
    std::bitset<130> m_years;    // 1970–2099
    bool m_days_restricted = false;
    bool m_weekdays_restricted = false;

    bool day_matches(const std::tm& local) const;
};

}  // namespace orvane::workspace
