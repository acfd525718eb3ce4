// The exit begins at its request, before the loop has returned: from then on no child of the
// program starts (a command still queued, or a task, would otherwise start one that the exit's
// end of children comes too late for), and the shell says when it began.
#include "core/process/child_process.h"
#include "running_shell.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitRequest, NoChildStartsOnceTheExitIsRequested)
{
    orvane::testing::RunningShell running;
    orvane::SpawnOptions options;
    options.argv = {"/bin/true"};
    EXPECT_TRUE(orvane::run_captured(options));
    EXPECT_FALSE(running.shell().exit_requested_at());

    const auto refused = running.on_ui([&] {
        const auto before = std::chrono::steady_clock::now();
        running.shell().request_exit(0);
        // Still on the UI thread: the loop has not returned yet.
        const auto began = running.shell().exit_requested_at();
        EXPECT_TRUE(began && *began >= before);
        return orvane::run_captured(options);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "程序正在退出，不再启动新进程");
}

}  // namespace
