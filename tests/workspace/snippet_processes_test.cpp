#include "workspace/code_runs.h"

#include "platform/process_limit.h"
#include "support/process_state.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace orvane::workspace;
using orvane::testing::running_with_command;

// A sleep of this test process's own length, so copies of the test running side by side do not see
// each other's sleeps.
std::string own_sleep_seconds(int which) { return std::to_string(100000 + 2 * ::getpid() + which); }
std::string sleep_command_line(const std::string& seconds) { return std::string("sleep") + '\0' + seconds + '\0'; }

TEST(SnippetProcesses, WhatTheSnippetLeftRunningEndsWithItsAnswer)
{
    orvane::testing::TempHome home;
    const auto seconds = own_sleep_seconds(0);
    const std::string answer = execute_code("shell", "sleep " + seconds + " &\necho started", 10, std::nullopt);
    EXPECT_EQ(answer, "started");
    EXPECT_TRUE(running_with_command(sleep_command_line(seconds)).empty());
}

// A fork loop runs into the limit instead of the system's process table, and is ended whole with the
// run (at its time-out, or when the shell gives up on a fork the limit refused).
TEST(SnippetProcesses, AForkFloodIsBoundedAndEndedWithTheRun)
{
    if (orvane::platform::ProcessLimit::create(8).means() == orvane::platform::LimitMeans::None)
        GTEST_SKIP() << "this system offers no process limit to a superuser without a pids control group";
    orvane::testing::TempHome home;
    const auto seconds = own_sleep_seconds(1);
    const std::string sleeper = sleep_command_line(seconds);
    auto run = std::async(std::launch::async, [&] {
        return execute_code("shell", "while true; do sleep " + seconds + " & done 2>/dev/null", 4, std::nullopt);
    });
    std::size_t most = 0;
    while (run.wait_for(200ms) != std::future_status::ready)
        most = std::max(most, running_with_command(sleeper).size());
    run.get();
    EXPECT_GT(most, 10u);
    EXPECT_LE(most, 256u);
    EXPECT_TRUE(running_with_command(sleeper).empty());
}

}  // namespace
