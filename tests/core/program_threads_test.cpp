// The exit's wait for the program's own threads: it returns once they all have, names the one that
// outlives the grace, and from its start on refuses new threads.
#include "core/program_threads.h"

#include "support/eventually.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace program_threads = orvane::program_threads;

TEST(ProgramThreads, TheExitWaitsForEachThreadAndNamesTheOneThatOutlivesItsGrace)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ended = 0;
    ASSERT_TRUE(program_threads::start("quick", [&] {
        std::this_thread::sleep_for(100ms);
        ++ended;
    }));
    ASSERT_TRUE(program_threads::start("terminal reader term_x", [released, &ended] {
        released.wait();
        ++ended;
    }));
    EXPECT_EQ(program_threads::running().size(), 2u);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(program_threads::close_and_wait(300ms), std::vector<std::string>{"terminal reader term_x"});
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    EXPECT_EQ(ended, 1) << "the wait returned before the quick thread had ended";
    // Once the exit waits, nothing new starts; the refused work never runs.
    std::atomic<bool> late_ran = false;
    EXPECT_FALSE(program_threads::start("late", [&] { late_ran = true; }));

    release.set_value();
    EXPECT_TRUE(program_threads::close_and_wait(5s).empty());
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(late_ran);
}

}  // namespace
