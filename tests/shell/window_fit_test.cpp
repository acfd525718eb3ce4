// The size a window opens at on the monitor it opens on: within the work area, never below its minimum.
#include "shell/front_ends/window_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::shell {
namespace {

struct FitCase {
    const char* name;
    WindowSize wanted, minimum, work_area, fitted;
};

class FitToWorkArea : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToWorkArea, KeepsTheWindowWithinTheWorkAreaAndAtLeastItsMinimum)
{
    const auto fitted = fit_to_work_area(GetParam().wanted, GetParam().minimum, GetParam().work_area);
    EXPECT_EQ(fitted.width, GetParam().fitted.width);
    EXPECT_EQ(fitted.height, GetParam().fitted.height);
}

// Work areas in GDK's logical pixels: 1600×1000 at a scale of 2 is 800×500.
INSTANTIATE_TEST_SUITE_P(
    Screens, FitToWorkArea,
    ::testing::Values(FitCase{"fits_as_it_is", {1100, 720}, {}, {1920, 1050}, {1100, 720}},
                      FitCase{"scale_two_on_1600x1000", {1100, 720}, {}, {800, 500}, {800, 500}},
                      FitCase{"only_too_tall", {1100, 720}, {}, {1366, 705}, {1100, 705}},
                      FitCase{"exactly_the_work_area", {1100, 720}, {}, {1100, 720}, {1100, 720}},
                      FitCase{"minimum_kept_above_the_work_area", {1100, 720}, {900, 600}, {800, 500}, {900, 600}},
                      FitCase{"minimum_on_one_side", {1100, 720}, {0, 300}, {800, 200}, {800, 300}},
                      FitCase{"work_area_not_known", {1100, 720}, {240, 300}, {0, 0}, {1100, 720}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell
