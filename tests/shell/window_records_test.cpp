// The browser bridge's window records keep a window at or above its minimum size.
#include "shell/front_ends/window_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::shell {
namespace {

// A window of 300×500 created with `min_width`×`min_height` is asked for `asked`; it ends at `kept`.
struct MinimumCase {
    const char* name;
    // A side without a value has no minimum. Minimums may be fractional while sizes are whole, so
    // 240.5 is kept as 241, since 240 would fall below it.
    std::optional<double> min_width, min_height;
    int asked_width, asked_height;
    int kept_width, kept_height;
};

class WindowRecordsMinimum : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(WindowRecordsMinimum, RaisesASizeBelowTheMinimum)
{
    const auto& param = GetParam();
    WindowRecords records(nullptr);
    WindowSpec spec;
    spec.label = "skill-overlay";
    spec.width = 300;
    spec.height = 500;
    spec.min_width = param.min_width;
    spec.min_height = param.min_height;
    ASSERT_TRUE(records.create(spec));
    // A size below the minimum is not refused: the call succeeds and the size is raised. Asking
    // for 100×120 with a minimum of 240×300 leaves 240×300.
    ASSERT_TRUE(records.set_size("skill-overlay", param.asked_width, param.asked_height));
    const auto state = records.state("skill-overlay");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->width, param.kept_width);
    EXPECT_EQ(state->height, param.kept_height);
}

// Each side is held to its own minimum: 200×400 becomes 240×400, with the height untouched.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowRecordsMinimum,
    ::testing::Values(MinimumCase{"both_below", 240, 300, 100, 120, 240, 300},
                    MinimumCase{"width_below_only", 240, 300, 200, 400, 240, 400},
                    MinimumCase{"above_stays", 240, 300, 640, 480, 640, 480},
                    MinimumCase{"fractional_minimum_rounds_up", 240.5, std::nullopt, 10, 10, 241, 10},
                    MinimumCase{"no_minimum", std::nullopt, std::nullopt, 10, 10, 10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowRecords, CreatesAWindowAtLeastItsMinimumAndForgetsTheMinimumWithTheWindow)
{
    WindowRecords records(nullptr);
    WindowSpec small;
    small.label = "overlay";
    small.width = 100;
    small.height = 100;
    small.min_width = 240;
    small.min_height = 300;
    ASSERT_TRUE(records.create(small));
    // The minimum already applies on creation, before any call to set_size: 100×100 is recorded as
    // 240×300.
    EXPECT_EQ(records.state("overlay")->width, 240);
    EXPECT_EQ(records.state("overlay")->height, 300);

    // A window created again under the same label has only its own minimum.
    ASSERT_TRUE(records.close("overlay"));
    // The label stays the same and only the minimums are dropped. Had the closed window's minimum
    // survived under that label, the 50×60 asked for below would come back as 240×300.
    small.min_width.reset();
    small.min_height.reset();
    ASSERT_TRUE(records.create(small));
    ASSERT_TRUE(records.set_size("overlay", 50, 60));
    EXPECT_EQ(records.state("overlay")->width, 50);
    EXPECT_EQ(records.state("overlay")->height, 60);
}

}  // namespace
}  // namespace orvane::shell
