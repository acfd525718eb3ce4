/*
 * Checks how environment variables steer the start of the window front end: whether WebKit's
 * DMA-BUF renderer gets disabled, and what happens when the window module cannot be loaded. The
 * first test puts the variable in a given state, calls the function and reads the variable back.
 * The second points a variable at a broken file and captures standard error around the load. Both
 * change the environment of the test process itself and unset their variable at the end.
 */
#include "shell/front_ends/webkit_environment.h"
#include "shell/front_ends/window_module.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace orvane::shell {
namespace {

struct EnvironmentCase {
    const char* name;
    // Unset and empty are different cases: an empty value counts as the user's choice and is left
    // alone, while an unset variable becomes "1".
    std::optional<std::string> before;   // none: unset
    bool set_by_us;
    std::string after;
};

class DmabufRenderer : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(DmabufRenderer, IsTurnedOffOnlyWhenTheUserHasNotChosen)
{
    const auto& param = GetParam();
    if (param.before)
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", param.before->c_str(), 1);
    else
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    EXPECT_EQ(disable_dmabuf_renderer_unless_set(), param.set_by_us);
    const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    // Stops here on null, because the next line compares the value with a std::string.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, param.after);
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

INSTANTIATE_TEST_SUITE_P(Values, DmabufRenderer,
                         ::testing::Values(EnvironmentCase{"unset", std::nullopt, true, "1"},
                                           EnvironmentCase{"user_wants_it_on", "0", false, "0"},
                                           EnvironmentCase{"user_set_it_too", "1", false, "1"},
                                           EnvironmentCase{"user_set_it_empty", "", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window module that does not load leaves the browser page, and says why on standard error: the
// log is not open yet, and the user expected a window.
TEST(WindowModule, OneThatDoesNotLoadIsSaidOnStandardError)
{
    orvane::testing::TempHome home;
    const auto broken = home.root() / "liborvane-window.so";
    // The file exists but is plain text, so it is the loading that fails, not the lookup.
    std::ofstream(broken) << "not a shared object";
    ::setenv("ORVANE_WINDOW_MODULE", broken.c_str(), 1);
    int argc = 1;
    static char name[] = "window_module_test";
    static char* arguments[] = {name, nullptr};
    char** argv = arguments;
    ::testing::internal::CaptureStderr();
    const auto front_end = load_window_front_end(argc, argv);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::unsetenv("ORVANE_WINDOW_MODULE");
    EXPECT_EQ(front_end, nullptr);
    EXPECT_THAT(said, ::testing::HasSubstr("无法加载窗口模块 " + broken.string() + "，改用浏览器界面"));
}

}  // namespace
}  // namespace orvane::shell
