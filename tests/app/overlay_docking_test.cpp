// The skill overlay follows the main window: its placement, and the listener over the bridge's
// window records, which report the events a real window would.
#include "app/overlay_docking.h"

#include "shell/front_ends/browser_front_end.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

struct PlacementCase {
    const char* name;
    int x, y, width, height;
    OverlayPlacement expected;
};
class OverlayPlacementOf : public ::testing::TestWithParam<PlacementCase> {};
TEST_P(OverlayPlacementOf, OverlapsTheRightEdgeAndIsShorter)
{
    const auto& c = GetParam();
    EXPECT_EQ(docked_overlay_placement(c.x, c.y, c.width, c.height), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    MainWindows, OverlayPlacementOf,
    ::testing::Values(PlacementCase{"ordinary", 100, 50, 900, 700, {984, 50, 184, 692}},
                      PlacementCase{"left_of_the_screen_and_low", -30, 5, 200, 6, {154, 5, 184, 0}},
                      PlacementCase{"exactly_eight_high", 0, 0, 10, 8, {-6, 0, 184, 0}},
                      PlacementCase{"at_the_far_right_stays_in_range", INT32_MAX, 0, 100, 100, {INT32_MAX, 0, 184, 92}}),
    [](const auto& info) { return std::string(info.param.name); });

// Window events go straight back into the listener, as the shell delivers them.
class Docking : public ::testing::Test, public shell::FrontEndHost {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bridge);
        (*bridge)->attach(*this);
        shell::WindowSpec main;
        main.label = "main";
        ASSERT_TRUE(windows().create_window(main));
    }
    void add_overlay()
    {
        shell::WindowSpec overlay;
        overlay.label = "skill-overlay";
        overlay.focus = false;
        ASSERT_TRUE(windows().create_window(overlay));
    }
    shell::FrontEnd& windows() { return **bridge; }
    shell::WindowState overlay() { return windows().window_state("skill-overlay").value(); }

    void on_page_call(shell::PageCall) override {}
    void on_window_event(const shell::WindowEvent& event) override
    {
        const auto overlay_state = windows().window_state("skill-overlay");
        always_on_top_before.push_back(overlay_state && overlay_state->always_on_top);
        dock_skill_overlay(windows(), event);
    }
    const std::string& invoke_key() const override { return key; }
    shell::AssetResponse serve_asset(std::string_view) const override { return {}; }

    Result<std::unique_ptr<shell::BrowserFrontEnd>> bridge = shell::make_browser_front_end({0, [](const std::string&) {}});
    std::string key;
    std::vector<bool> always_on_top_before;
};

TEST_F(Docking, MovingOrResizingMainPlacesTheOverlay)
{
    add_overlay();
    ASSERT_TRUE(windows().set_position("main", 100, 50));
    ASSERT_TRUE(windows().set_size("main", 900, 700));
    EXPECT_EQ((OverlayPlacement{overlay().x, overlay().y, overlay().width, overlay().height}),
              (OverlayPlacement{984, 50, 184, 692}));
}

TEST_F(Docking, MovingMainWithoutAnOverlayCreatesNone)
{
    ASSERT_TRUE(windows().set_position("main", 10, 10));
    EXPECT_EQ(windows().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(Docking, OverlayIsOnTopWhileTheProgramHasTheFocus)
{
    add_overlay();
    ASSERT_TRUE(windows().minimize("main"));
    ASSERT_TRUE(windows().set_focus("main"));
    EXPECT_TRUE(overlay().always_on_top);
    // From main to the overlay: off as main loses the focus, then on as the overlay gains it.
    always_on_top_before.clear();
    ASSERT_TRUE(windows().set_focus("skill-overlay"));
    EXPECT_TRUE(overlay().always_on_top);
    EXPECT_EQ(always_on_top_before, (std::vector<bool>{true, false}));
    // From the overlay to another program: it stays on top.
    ASSERT_TRUE(windows().minimize("skill-overlay"));
    EXPECT_TRUE(overlay().always_on_top);
    // From main to another program: it stops being on top.
    ASSERT_TRUE(windows().set_focus("main"));
    ASSERT_TRUE(windows().minimize("main"));
    EXPECT_FALSE(overlay().always_on_top);
}

}  // namespace
}  // namespace orvane::app
