/*
 * Turns cron text into one bitset per field and searches those sets for the next matching local
 * second. Parsing splits the text on whitespace, expands each field into the values it allows and
 * copies them into the bitsets, so the search deals with numbers alone. The search starts at the
 * given second and, for the first field that fails, jumps to the start of the next year, month,
 * day, hour or minute, or to the next allowed second. Calendar jumps go through mktime because
 * years, months and days vary in length; shorter jumps add seconds to the instant.
 */
#include "workspace/cron_expression.h"

#include "core/text/ascii.h"

#include <array>
#include <charconv>
#include <fmt/format.h>
#include <span>
#include <vector>

namespace orvane::workspace {

namespace {

// Bit i of m_years stands for first_year + i, so these bounds and that bitset's size of 130 have
// to change together.
constexpr int first_year = 1970;
constexpr int last_year = 2099;

struct FieldRule {
    const char* name;
    int min;
    int max;
    std::span<const std::string_view> names;  // names[i] stands for min + i
};

constexpr std::array<std::string_view, 12> month_names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> weekday_names = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Same order as the fields in the text: parse uses one index for the field, its rule and its value
// list.
const std::array<FieldRule, 7> field_rules = {{
    {"秒", 0, 59, {}},
    {"分", 0, 59, {}},
    {"时", 0, 23, {}},
    {"日", 1, 31, {}},
    {"月", 1, 12, month_names},
    {"周", 0, 7, weekday_names},  // 7 is Sunday too
    {"年", first_year, last_year, {}},
}};

// Empty parts are kept, so "1,,2" gives three parts and parse_field can reject the middle one. The
// parts are views into `text`, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Repeated, leading and trailing blanks produce no field, so a returned field is never empty;
// parse relies on that when it calls front() on the day fields.
std::vector<std::string_view> fields_of(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        const auto start = at;
        while (at < text.size() && !(text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        if (at > start)
            fields.push_back(text.substr(start, at - start));
    }
    return fields;
}

// A number has to fill the whole text; anything else is looked up among the names regardless of
// case, so the month field takes "3" and "Mar" alike. A rule without names accepts numbers only.
Result<int> value_of(std::string_view text, const FieldRule& rule)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) {
        if (value < rule.min || value > rule.max)
            return fail(fmt::format("值 {} 超出范围 {}-{}", value, rule.min, rule.max));
        return value;
    }
    const std::string lowered = ascii_lower(text);
    for (std::size_t i = 0; i < rule.names.size(); ++i)
        if (rule.names[i] == lowered)
            return rule.min + int(i);
    return fail(fmt::format("无法识别 '{}'", text));
}

// The values one field names, as bits from rule.min on.
Result<std::vector<bool>> parse_field(std::string_view text, const FieldRule& rule)
{
    std::vector<bool> values(std::size_t(rule.max - rule.min + 1), false);
    for (const auto item : split(text, ',')) {
        if (item.empty())
            return fail("列表中有空项");
        const auto step_parts = split(item, '/');
        if (step_parts.size() > 2)
            return fail(fmt::format("'{}' 中有多个 '/'", item));
        int step = 1;
        if (step_parts.size() == 2) {
            const auto step_text = step_parts[1];
            const auto [end, error] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
            // The end check refuses "5x" and an empty step; a step below 1 would keep the fill
            // loop below from ever reaching `high`.
            if (error != std::errc() || end != step_text.data() + step_text.size() || step < 1)
                return fail(fmt::format("步长 '{}' 必须是正整数", step_text));
        }
        const auto base = step_parts[0];
        // The full range stands for "*" and "?"; any other base narrows it below.
        int low = rule.min;
        int high = rule.max;
        if (base != "*" && base != "?") {
            const auto range = split(base, '-');
            // Text such as "-5" splits into an empty first part, so a minus sign is always a range
            // mark and never a sign.
            if (range.size() > 2 || range[0].empty())
                return fail(fmt::format("无法识别 '{}'", base));
            low = TRY(value_of(range[0], rule));
            // A lone start with a step keeps the field's maximum as its end: in the minute field
            // "5/15" gives 5, 20, 35 and 50, while "5" gives just 5.
            if (range.size() == 2)
                high = TRY(value_of(range[1], rule));
            else if (step_parts.size() == 1)
                high = low;
            // Ranges don't wrap round. "fri-sun" is 5 to 0 and fails, whereas "5-7" reaches Sunday
            // through its second number.
            if (low > high)
                return fail(fmt::format("范围 {} 的起点大于终点", base));
        }
        for (int value = low; value <= high; value += step)
            values[std::size_t(value - rule.min)] = true;
    }
    return values;
}

// values[i] becomes bit i + offset. Days and months use offset 1, so the value 1 at index 0 lands
// on bit 1 and bit 0 stays unused.
template <std::size_t N>
void set_bits(std::bitset<N>& bits, const std::vector<bool>& values, int offset)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i])
            bits.set(std::size_t(int(i) + offset));
}

std::tm local_time(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// The instant of a local wall time; when it falls in a gap or repeats, whatever the C library picks,
// but never at or before `after` (then the start of the next hour instead), so the search always
// moves forward.
std::time_t forward_to(std::tm wall, std::time_t after, const std::tm& now_local)
{
    // -1 lets mktime work out whether summer time applies at the new date; the flag copied from
    // the old date could shift the result by an hour. mktime also carries overflowing fields, so
    // month 12 becomes January and day 32 runs into the next month.
    wall.tm_isdst = -1;
    const std::time_t instant = std::mktime(&wall);
    if (instant != std::time_t(-1) && instant > after)
        return instant;
    // From 23:30:15 this takes off 15 and 1800 seconds and adds 3600, giving 00:00:00.
    return after - now_local.tm_sec - 60 * now_local.tm_min + 3600;
}

// Whether the local wall time of `t` already passed once, earlier: when summer time ends, the clock
// is set back and the wall times of the hour (or half hour) before repeat.
bool repeats_an_earlier_wall_time(std::time_t t, const std::tm& local)
{
    // The offset has to have dropped by exactly the shift. At the second 02:30, after a change
    // from UTC+2 to UTC+1, one hour earlier has an offset larger by 3600, so it is a repeat; at
    // 03:30 neither one nor two hours back fits.
    for (const std::time_t shift : {1800, 3600, 7200}) {
        const std::tm earlier = local_time(t - shift);
        if (earlier.tm_gmtoff - local.tm_gmtoff == shift)
            return true;
    }
    return false;
}

}  // namespace

std::string normalize_cron_expression(std::string_view stored)
{
    if (fields_of(stored).size() == 5)
        return fmt::format("0 {}", stored);
    return std::string(stored);
}

Result<CronExpression> CronExpression::parse(std::string_view text)
{
    const auto fields = fields_of(text);
    if (fields.size() != 6 && fields.size() != 7)
        return fail(fmt::format("cron 表达式应有 6 或 7 个字段（秒 分 时 日 月 周 [年]），实际为 {} 个", fields.size()));

    CronExpression expression;
    std::array<std::vector<bool>, 7> values;
    for (std::size_t i = 0; i < 7; ++i) {
        // A missing year field counts as "*", which allows every year in the range.
        const std::string_view field = i < fields.size() ? fields[i] : std::string_view("*");
        auto parsed = parse_field(field, field_rules[i]);
        if (!parsed)
            return fail(fmt::format("{}字段 '{}' 无效: {}", field_rules[i].name, field, parsed.error().text));
        values[i] = std::move(*parsed);
    }
    set_bits(expression.m_seconds, values[0], 0);
    set_bits(expression.m_minutes, values[1], 0);
    set_bits(expression.m_hours, values[2], 0);
    set_bits(expression.m_days, values[3], 1);
    set_bits(expression.m_months, values[4], 1);
    // Index 7 folds onto bit 0, so 0 and 7 both set Sunday.
    for (std::size_t day = 0; day < values[5].size(); ++day)
        if (values[5][day])
            expression.m_weekdays.set(day % 7);
    set_bits(expression.m_years, values[6], 0);
    // As in classic cron: a day field written from "*" or "?" leaves the choice to the other one.
    expression.m_days_restricted = fields[3].front() != '*' && fields[3].front() != '?';
    expression.m_weekdays_restricted = fields[5].front() != '*' && fields[5].front() != '?';
    return expression;
}

bool CronExpression::day_matches(const std::tm& local) const
{
    const bool day = m_days.test(std::size_t(local.tm_mday));
    const bool weekday = m_weekdays.test(std::size_t(local.tm_wday));
    if (m_days_restricted && m_weekdays_restricted)
        return day || weekday;
    return day && weekday;
}

bool CronExpression::matches(const std::tm& local) const
{
    const int year = local.tm_year + 1900;
    // The year bounds come first because bitset::test throws on an index out of range. tm_mon
    // counts from 0, while the month bits count from 1.
    return year >= first_year && year <= last_year && m_years.test(std::size_t(year - first_year)) &&
           m_months.test(std::size_t(local.tm_mon + 1)) && day_matches(local) &&
           m_hours.test(std::size_t(local.tm_hour)) && m_minutes.test(std::size_t(local.tm_min)) &&
           m_seconds.test(std::size_t(local.tm_sec));
}

std::optional<CronExpression::Clock::time_point> CronExpression::next_at_or_after(Clock::time_point from) const
{
    const auto whole = std::chrono::floor<std::chrono::seconds>(from.time_since_epoch()).count();
    std::time_t t = std::time_t(whole);
    // Each step moves forward to the next candidate of the first field that fails; a few hundred
    // thousand steps cover 130 years of day-by-day search.
    for (int step = 0; step < 2'000'000; ++step) {
        const std::tm now = local_time(t);
        const int year = now.tm_year + 1900;
        if (year > last_year)
            return std::nullopt;
        std::tm wall = now;
        wall.tm_sec = 0;
        wall.tm_min = 0;
        wall.tm_hour = 0;
        // The order of the tests matters: a coarser field is settled before a finer one, and each
        // jump lands at the start of its unit so no earlier candidate in it is skipped. A date
        // that never exists, such as 30 February, runs on until the year passes last_year.
        if (year < first_year || !m_years.test(std::size_t(year - first_year))) {
            wall.tm_year += 1;
            wall.tm_mon = 0;
            wall.tm_mday = 1;
            t = forward_to(wall, t, now);
        } else if (!m_months.test(std::size_t(now.tm_mon + 1))) {
            wall.tm_mon += 1;
            wall.tm_mday = 1;
            t = forward_to(wall, t, now);
        } else if (!day_matches(now)) {
            wall.tm_mday += 1;
            t = forward_to(wall, t, now);
        } else if (!m_hours.test(std::size_t(now.tm_hour))) {
            // At 14:20:05 this adds 3600 - 5 - 1200 = 2395 seconds and lands on 15:00:00.
            t += 3600 - now.tm_sec - 60 * now.tm_min;
        } else if (!m_minutes.test(std::size_t(now.tm_min))) {
            t += 60 - now.tm_sec;
        } else if (!m_seconds.test(std::size_t(now.tm_sec))) {
            // With no allowed second left, `second` stops at 60 and the jump ends at the next
            // minute: at :50 with seconds 0 and 30 it adds 10.
            int second = now.tm_sec + 1;
            while (second < 60 && !m_seconds.test(std::size_t(second)))
                ++second;
            t += second - now.tm_sec;
        } else if (m_hours.all() || !repeats_an_earlier_wall_time(t, now)) {
            return Clock::from_time_t(t);
        } else {
            // A job at fixed hours runs once a day at its wall time, as classic cron keeps it: the
            // repeat of that time when summer time ends is not another one. A job of every hour
            // goes on through the repeated hour.
            t += 1;
        }
    }
    return std::nullopt;
}

}  // namespace orvane::workspace
