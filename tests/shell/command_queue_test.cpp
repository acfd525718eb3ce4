// The command thread's stop when several threads ask for it at once: each caller returns once
// the queued work has finished, the command thread itself at once, and nothing is joined twice.
#include "shell/bridge/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

enum class SecondStopper { AnotherThread, CommandThread };

struct StopCase {
    const char* name;
    SecondStopper second;
};

class ConcurrentStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConcurrentStop, EndsTheThreadOnceAndWaitsForQueuedWork)
{
    CommandQueue queue;
    std::latch stoppers_ready(2);
    std::atomic<bool> work_done = false;
    std::atomic<bool> command_thread_stop_returned = false;
    queue.push([&] {
        if (GetParam().second == SecondStopper::CommandThread) {
            stoppers_ready.count_down();
            stoppers_ready.wait();
            queue.stop();
            command_thread_stop_returned = true;
        } else {
            stoppers_ready.wait();
        }
        // Gives the stop calls time to reach their join while this work still holds the thread;
        // a sound stop passes whatever the timing.
        std::this_thread::sleep_for(50ms);
        work_done = true;
    });

    auto stop_from_outside = [&](std::atomic<bool>& saw_work_done) {
        stoppers_ready.count_down();
        queue.stop();
        saw_work_done = work_done.load();
    };
    std::atomic<bool> first_saw = false, second_saw = true;
    std::thread first(stop_from_outside, std::ref(first_saw));
    std::thread second;
    if (GetParam().second == SecondStopper::AnotherThread) {
        second_saw = false;
        second = std::thread(stop_from_outside, std::ref(second_saw));
    }
    first.join();
    if (second.joinable())
        second.join();

    EXPECT_TRUE(first_saw) << "stop returned before the queued work finished";
    EXPECT_TRUE(second_saw) << "stop returned before the queued work finished";
    if (GetParam().second == SecondStopper::CommandThread) {
        EXPECT_TRUE(command_thread_stop_returned);
    }
    queue.stop();  // and once more from here, as the destructor will
}

INSTANTIATE_TEST_SUITE_P(Stoppers, ConcurrentStop,
                         ::testing::Values(StopCase{"two_other_threads", SecondStopper::AnotherThread},
                                           StopCase{"command_thread_and_another", SecondStopper::CommandThread}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shell
