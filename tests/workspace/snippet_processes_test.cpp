#include "workspace/code_runs.h"

#include "core/process/child_process.h"
#include "platform/paths.h"
#include "platform/process_limit.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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
void expect_fork_flood_bounded(int which)
{
    const auto seconds = own_sleep_seconds(which);
    const std::string sleeper = sleep_command_line(seconds);
    auto run = std::async(std::launch::async, [&] {
        return execute_code("shell", "while true; do sleep " + seconds + " & done 2>/dev/null", 3, std::nullopt);
    });
    std::size_t most = 0;
    while (run.wait_for(200ms) != std::future_status::ready)
        most = std::max(most, running_with_command(sleeper).size());
    run.get();
    EXPECT_GT(most, 10u);
    EXPECT_LE(most, 256u);
    // Killed with the run's group (or its control group); a killed process takes a moment to go.
    EXPECT_TRUE(orvane::testing::eventually(2s, [&] { return running_with_command(sleeper).empty(); }));
}

TEST(SnippetProcesses, AForkFloodIsBoundedAndEndedWithTheRun)
{
    if (orvane::platform::ProcessLimit::create(8).means() == orvane::platform::LimitMeans::None)
        GTEST_SKIP() << "this system offers no process limit to a superuser without a pids control group";
    orvane::testing::TempHome home;
    expect_fork_flood_bounded(1);
}

// Without a control group of its own (none is writable for an ordinary user on most systems) the
// bound is the user's RLIMIT_NPROC, which the kernel counts in threads: beside a program running
// hundreds of them, a snippet still forks, and a fork loop is still bounded. A superuser is exempt
// from that limit, so as root the test runs itself again as a user id no one else has (and so no
// control group of its own, and no other process counted against it).
TEST(SnippetProcesses, AnOrdinaryUserBesideManyThreadsCanForkWithinTheBound)
{
    const char* const name = "SnippetProcesses.AnOrdinaryUserBesideManyThreadsCanForkWithinTheBound";
    if (::geteuid() == 0) {
        const auto setpriv = orvane::platform::find_on_path("setpriv");
        if (!setpriv)
            GTEST_SKIP() << "setpriv (util-linux) is not installed";
        const std::string user = std::to_string(3'000'000 + ::getpid() % 1'000'000);
        orvane::SpawnOptions options;
        options.argv = {setpriv->string(), "--reuid", user, "--regid", user, "--clear-groups",
                        std::filesystem::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=") + name};
        options.set_environment = {{"TMPDIR", "/tmp"}, {"ORVANE_TEST_SCRATCH_USER", "1"}};
        orvane::RunOptions limits;
        limits.timeout = std::chrono::seconds(60);
        const auto run = orvane::run_captured(options, limits);
        ASSERT_TRUE(run) << run.error().detail;
        EXPECT_EQ(run->status.code, 0) << run->stdout_text << run->stderr_text;
        EXPECT_NE(run->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_text;
        return;
    }
    orvane::testing::TempHome home;
    const auto means = orvane::platform::ProcessLimit::create(8).means();
    if (std::getenv("ORVANE_TEST_SCRATCH_USER"))
        ASSERT_EQ(means, orvane::platform::LimitMeans::UserProcessLimit);
    else if (means != orvane::platform::LimitMeans::UserProcessLimit)
        GTEST_SKIP() << "a control group of this user's bounds snippets here";

    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 400; ++i)
        threads.emplace_back([&] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return done; });
        });
    EXPECT_EQ(execute_code("shell", "for i in 1 2 3; do sh -c 'echo forked $0' $i; done", 10, std::nullopt),
              "forked 1\nforked 2\nforked 3");
    expect_fork_flood_bounded(2);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    for (auto& thread : threads)
        thread.join();
}

}  // namespace
