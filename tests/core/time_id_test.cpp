/*
 * Pins the text form of a time id: fixed instants go through time_id_at, and new_time_id is
 * compared with the clock read around it.
 */
#include "core/time_id.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using orvane::time_id_at;

struct TimeIdCase {
    const char* name;
    nanoseconds since_epoch;
    const char* id;
};
void PrintTo(const TimeIdCase& value, std::ostream* out) { *out << value.name; }

class TimeId : public testing::TestWithParam<TimeIdCase> {};

TEST_P(TimeId, IsTheSecondsThenTheUnpaddedNanoseconds)
{
    // The cast cuts to the clock's own tick, so the nanosecond cases need a clock that counts
    // nanoseconds.
    const system_clock::time_point when(duration_cast<system_clock::duration>(GetParam().since_epoch));
    EXPECT_EQ(time_id_at(when), GetParam().id);
}

// Half a second before the epoch is second -1 plus 500000000 ns: the seconds round down, so the
// nanosecond part is not negative.
INSTANTIATE_TEST_SUITE_P(
    Instants, TimeId,
    testing::Values(TimeIdCase{"whole_second", seconds(1700000000), "17000000000"},
                    TimeIdCase{"five_hundred_ns_past", seconds(1700000000) + nanoseconds(500), "1700000000500"},
                    TimeIdCase{"last_ns_of_second", seconds(1700000000) + nanoseconds(999'999'999),
                               "1700000000999999999"},
                    TimeIdCase{"epoch", nanoseconds(0), "00"},
                    TimeIdCase{"half_second_before_epoch", milliseconds(-500), "-1500000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewTimeId, ReadsTheClockOfNow)
{
    const auto before = std::to_string(orvane::unix_seconds());
    const auto id = orvane::new_time_id();
    // The second may turn during the call, so either reading may be the prefix.
    const auto after = std::to_string(orvane::unix_seconds());
    EXPECT_TRUE(id.starts_with(before) || id.starts_with(after)) << id;
    EXPECT_GT(id.size(), before.size());
}

}  // namespace
