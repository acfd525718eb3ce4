// The tray's menu over a running shell: "show" brings back the main window, "quit" ends the loop
// with 0; the icon falls back to a transparent pixel.
#include "app/tray.h"

#include "shell/running_shell.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

TEST(Tray, HasTheTwoItemsInOrderAndTheFallbackIcon)
{
    testing::TempHome home;
    testing::RunningShell running;
    // The empty icon passed here is what brings out the fallback: one pixel of four zero RGBA
    // bytes, so width and height are 1 and alpha is 0.
    const shell::TraySpec spec = tray_spec(running.shell(), {});
    ASSERT_EQ(spec.items.size(), 2u);
    EXPECT_EQ(spec.items[0].id, "show");
    EXPECT_EQ(spec.items[0].text, "显示 Orvane");
    EXPECT_EQ(spec.items[1].id, "quit");
    EXPECT_EQ(spec.items[1].text, "退出 Orvane");
    EXPECT_EQ(spec.icon_width, 1);
    EXPECT_EQ(spec.icon_height, 1);
    EXPECT_EQ(spec.icon_rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Tray, ShowBringsBackAndFocusesMainAndOtherIdsDoNothing)
{
    testing::TempHome home;
    testing::RunningShell running;
    const shell::TraySpec spec = tray_spec(running.shell(), context::default_window_icon());
    // Hiding, both menu calls and both state reads share one UI callback; the results come back as
    // a pair and are checked outside it. The unknown id has to come before "show", since
    // afterwards a visible main window could not be blamed on either id.
    auto main = running.on_ui([&] {
        (void)running.shell().front_end().hide("main");
        spec.on_menu("unknown");
        const bool hidden_after_unknown = !running.shell().front_end().window_state("main")->visible;
        spec.on_menu("show");
        auto state = running.shell().front_end().window_state("main");
        return std::pair{hidden_after_unknown, state};
    });
    EXPECT_TRUE(main.first);
    ASSERT_TRUE(main.second);
    EXPECT_TRUE(main.second->visible);
    EXPECT_TRUE(main.second->focused);
}

TEST(Tray, QuitEndsTheLoopWithZero)
{
    testing::TempHome home;
    auto built = context::build_app_context();
    ASSERT_TRUE(built);
    auto bridge = shell::make_browser_front_end({0, [](const std::string&) {}});
    ASSERT_TRUE(bridge);
    shell::Shell shell(shell::shell_settings_from(*built), std::move(*bridge), {});
    const shell::TraySpec spec = tray_spec(shell, built->default_window_icon);
    // Posted before run(), which holds this thread until the loop ends, so the quit waits in the
    // queue for the loop to start. The lambda captures spec by reference, and spec outlives the
    // run() call.
    shell.post_to_ui([&] { spec.on_menu("quit"); });
    EXPECT_EQ(shell.run(), 0);
}

}  // namespace
}  // namespace orvane::app
