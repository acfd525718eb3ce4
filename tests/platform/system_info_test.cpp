/*
 * Checks that the running program's path and the platform names agree with the process and with
 * uname.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace {

TEST(SystemInfo, CurrentExecutableIsThisTestProgram)
{
    const auto path = orvane::platform::current_executable();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // Tied to the test binary's file name, so renaming that target means changing this too.
    EXPECT_EQ(path->filename(), "platform_tests");
}

TEST(SystemInfo, PlatformNamesComeFromTheMachine)
{
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string machine = names.machine;
    EXPECT_EQ(orvane::platform::platform_id(), "linux-" + machine);
    EXPECT_EQ(orvane::platform::platform_label(), "linux (" + machine + ")");
    // Literal texts guard the exact spelling on this machine type.
    if (machine == "x86_64") {
        EXPECT_EQ(orvane::platform::platform_id(), "linux-x86_64");
        EXPECT_EQ(orvane::platform::platform_label(), "linux (x86_64)");
    }
}

}  // namespace
