#include "workspace/code_runs.h"

#include "platform/process_limit.h"
#include "support/process_state.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace orvane::workspace;
using orvane::testing::running_with_command;

TEST(SnippetProcesses, WhatTheSnippetLeftRunningEndsWithItsAnswer)
{
    orvane::testing::TempHome home;
    const std::string answer = execute_code("shell", "sleep 5011 &\necho started", 10, std::nullopt);
    EXPECT_EQ(answer, "started");
    EXPECT_TRUE(running_with_command(std::string("sleep\0" "5011\0", 11)).empty());
}

// A fork loop runs into the limit instead of the system's process table, and is ended whole with the
// run (at its time-out, or when the shell gives up on a fork the limit refused).
TEST(SnippetProcesses, AForkFloodIsBoundedAndEndedWithTheRun)
{
    if (orvane::platform::ProcessLimit::create(8).means() == orvane::platform::LimitMeans::None)
        GTEST_SKIP() << "this system offers no process limit to a superuser without a pids control group";
    orvane::testing::TempHome home;
    const std::string sleeper = std::string("sleep\0" "5012\0", 11);
    auto run = std::async(std::launch::async, [] {
        return execute_code("shell", "while true; do sleep 5012 & done 2>/dev/null", 4, std::nullopt);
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
