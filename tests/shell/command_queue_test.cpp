// The command thread's stop when several threads ask for it at once: each caller returns once
// the queued work has finished, the command thread itself at once, and nothing is joined twice;
// and a stop that gives up on work that never ends.
#include "shell/bridge/command_queue.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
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
    EXPECT_FALSE(queue.abandoned());
}

INSTANTIATE_TEST_SUITE_P(Stoppers, ConcurrentStop,
                         ::testing::Values(StopCase{"two_other_threads", SecondStopper::AnotherThread},
                                           StopCase{"command_thread_and_another", SecondStopper::CommandThread}),
                         [](const auto& info) { return std::string(info.param.name); });

// A command stuck in a read that never ends (a hung network mount) cannot keep the program from
// exiting: stop returns after its grace, what waited behind the stuck command never runs, and the
// stuck command still ends safely once its read returns, after the queue is gone.
TEST(CommandQueueStop, GivesUpOnWorkThatNeverEndsAfterItsGrace)
{
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<bool> stuck_done = false;
    std::atomic<bool> queued_behind_ran = false;
    auto queue = std::make_unique<CommandQueue>();
    queue->push([released, &stuck_done] {
        released.wait();
        stuck_done = true;
    }, "read_hung_mount");
    queue->push([&] { queued_behind_ran = true; }, "behind");

    std::ostringstream log;
    auto logger = std::make_shared<spdlog::logger>("queue", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
    const auto started = std::chrono::steady_clock::now();
    queue->stop(200ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    spdlog::set_default_logger(previous);
    // The log says which command outlived the grace.
    EXPECT_NE(log.str().find("a command (read_hung_mount) still runs after 200 ms"), std::string::npos) << log.str();
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(queue->abandoned()) << "the exit would tear down what the stuck command still uses";
    queue.reset();  // the destructor's stop returns at once too

    release.set_value();
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return stuck_done.load(); }));
    EXPECT_FALSE(queued_behind_ran);
}

}  // namespace
}  // namespace orvane::shell
