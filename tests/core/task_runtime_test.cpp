/*
 * Drives TaskRuntime with real threads and short real delays, through spawning, worker growth and
 * retirement, failure logging, timers and shutdown. Task bodies report through atomics captured by
 * reference, and the tests poll those with eventually. An EXPECT_FALSE around eventually gives an
 * unwanted event a short window in which to show itself, so those checks cost their full time on
 * success.
 */
#include "core/task_runtime.h"

#include "support/eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using orvane::CancelToken;
using orvane::Result;
using orvane::TaskRuntime;
using orvane::testing::eventually;

// Blocks every task it is handed until released, as a child process or a network read would.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_signal;
    bool opened = false;
    void wait()
    {
        std::unique_lock lock(mutex);
        // The predicate lets a task that arrives after open() pass at once, and sends a spurious
        // wakeup back to waiting. `opened` never returns to false, so one open() releases present
        // and later waiters alike.
        opened_signal.wait(lock, [&] { return opened; });
    }
    void open()
    {
        std::lock_guard lock(mutex);
        opened = true;
        opened_signal.notify_all();
    }
};

TEST(TaskRuntime, ManyBlockingTasksDoNotStarveAShortOne)
{
    TaskRuntime runtime;
    Gate gate;
    std::atomic<int> blocked = 0;
    for (int i = 0; i < 40; ++i)
        runtime.spawn("blocker", [&](const CancelToken&) -> Result<> {
            ++blocked;
            gate.wait();
            return {};
        });
    std::atomic<bool> short_done = false;
    runtime.spawn("short", [&](const CancelToken&) -> Result<> {
        short_done = true;
        return {};
    });
    EXPECT_TRUE(eventually(5s, [&] { return short_done.load(); }));
    // Checked while the gate is still shut, so the count reaches 40 only if all the blockers hold
    // a worker at the same time.
    EXPECT_TRUE(eventually(5s, [&] { return blocked.load() == 40; }));
    gate.open();
    // The blockers use the gate and counter by reference, so they must be finished before these
    // locals go away.
    EXPECT_TRUE(eventually(5s, [&] { return runtime.running_tasks() == 0; }));
}

// At the cap, tasks wait in order instead of being dropped.
TEST(TaskRuntime, AtTheCapLaterTasksWaitForAWorker)
{
    // With a cap of one, the blocker occupies the sole worker and "second" can start only after
    // the gate opens.
    TaskRuntime runtime(1);
    Gate gate;
    std::atomic<bool> second_ran = false;
    runtime.spawn("blocker", [&](const CancelToken&) -> Result<> {
        gate.wait();
        return {};
    });
    runtime.spawn("second", [&](const CancelToken&) -> Result<> {
        second_ran = true;
        return {};
    });
    EXPECT_FALSE(eventually(200ms, [&] { return second_ran.load(); }));
    EXPECT_EQ(runtime.worker_count(), 1u);
    gate.open();
    EXPECT_TRUE(eventually(5s, [&] { return second_ran.load(); }));
}

TEST(TaskRuntime, IdleWorkersRetire)
{
    TaskRuntime runtime(8, 50ms);
    runtime.spawn("quick", [](const CancelToken&) -> Result<> { return {}; });
    // No running task is true as soon as "quick" ends; the worker count reaches zero only once the
    // idle worker has left, here after 50ms.
    EXPECT_TRUE(eventually(5s, [&] { return runtime.running_tasks() == 0 && runtime.worker_count() == 0; }));
    std::atomic<bool> ran = false;
    // No worker is left at this point, so the runtime has to start a new one for this task.
    runtime.spawn("after retirement", [&](const CancelToken&) -> Result<> {
        ran = true;
        return {};
    });
    EXPECT_TRUE(eventually(5s, [&] { return ran.load(); }));
}

TEST(TaskRuntime, FailuresAndExceptionsAreLoggedWithTheTaskName)
{
    std::ostringstream log;
    auto previous = spdlog::default_logger();
    // The default logger is shared by the whole process, so it is swapped for one that writes to
    // `log` and put back before the text is examined.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    {
        TaskRuntime runtime;
        runtime.spawn("install codex", [](const CancelToken&) -> Result<> { return orvane::fail("安装失败", "exit 1"); });
        // An exception that escaped a worker thread would end the process through std::terminate,
        // so reaching the checks below also shows that the runtime caught it.
        runtime.spawn("thrower", [](const CancelToken&) -> Result<> { throw std::runtime_error("boom"); });
        EXPECT_TRUE(eventually(5s, [&] { return runtime.running_tasks() == 0; }));
    }
    spdlog::set_default_logger(previous);
    // The failure's two parts appear as message and then detail in brackets: "安装失败" and "exit 1"
    // give "安装失败 (exit 1)".
    EXPECT_NE(log.str().find("[task] install codex failed: 安装失败 (exit 1)"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("[task] thrower failed: "), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("boom"), std::string::npos);
}

TEST(TaskRuntime, OneShotTimerFiresOnceAndACancelledOneNever)
{
    TaskRuntime runtime;
    std::atomic<int> fired = 0;
    std::atomic<int> cancelled_fired = 0;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> waited{};
    runtime.after(50ms, [&] {
        // Stored before `fired` is raised, so whoever sees fired == 1 also reads the finished
        // measurement.
        waited = std::chrono::steady_clock::now() - start;
        ++fired;
    });
    // The token is raised right after scheduling, well ahead of the 50ms delay.
    runtime.after(50ms, [&] { ++cancelled_fired; }).request();
    EXPECT_TRUE(eventually(5s, [&] { return fired.load() == 1; }));
    EXPECT_GE(waited.load(), 50ms);
    EXPECT_FALSE(eventually(200ms, [&] { return fired.load() > 1 || cancelled_fired.load() > 0; }));
}

TEST(TaskRuntime, RepeatingTimerFiresUntilCancelled)
{
    TaskRuntime runtime;
    std::atomic<int> ticks = 0;
    const CancelToken token = runtime.every(10ms, [&] { ++ticks; });
    EXPECT_TRUE(eventually(5s, [&] { return ticks.load() >= 3; }));
    token.request();
    // A tick already under way when the token is raised may still add one, so the count is sampled
    // only after the running tasks have drained.
    EXPECT_TRUE(eventually(5s, [&] { return runtime.running_tasks() == 0; }));
    const int after_cancel = ticks.load();
    EXPECT_FALSE(eventually(100ms, [&] { return ticks.load() != after_cancel; }));
}

TEST(TaskRuntime, ShutdownRaisesTokensJoinsAndDropsLaterSpawns)
{
    TaskRuntime runtime;
    std::latch started(3);
    std::atomic<int> saw_cancel = 0;
    for (int i = 0; i < 3; ++i)
        runtime.spawn("loop", [&](const CancelToken& cancel) -> Result<> {
            started.count_down();
            while (!cancel.requested())
                std::this_thread::sleep_for(1ms);
            ++saw_cancel;
            return {};
        });
    std::atomic<int> timer_fired = 0;
    runtime.after(100ms, [&] { ++timer_fired; });
    // Shutdown must find all three loops running; one that had not started yet might never run,
    // and saw_cancel would stay below 3.
    started.wait();

    const auto begin = std::chrono::steady_clock::now();
    runtime.shutdown(5s);
    // Far below the 5s grace: shutdown returns when the tasks have ended instead of sleeping the
    // grace out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(saw_cancel.load(), 3);
    EXPECT_EQ(runtime.running_tasks(), 0u);
    EXPECT_TRUE(eventually(1s, [&] { return runtime.worker_count() == 0; }));

    std::atomic<bool> late_ran = false;
    const CancelToken late = runtime.spawn("late", [&](const CancelToken&) -> Result<> {
        late_ran = true;
        return {};
    });
    // After shutdown, spawn still returns a token, but one already raised, while try_spawn reports
    // the refusal as false.
    EXPECT_TRUE(late.requested());
    EXPECT_FALSE(runtime.try_spawn("late", [&](const CancelToken&) -> Result<> {
        late_ran = true;
        return {};
    }));
    // Also covers the 100ms timer that was pending when shutdown began: it must not fire
    // afterwards.
    EXPECT_FALSE(eventually(200ms, [&] { return late_ran.load() || timer_fired.load() > 0; }));
}

// A task that ignores its token holds shutdown for the grace period only, and outlives the
// runtime object safely.
TEST(TaskRuntime, ShutdownGivesUpOnAStuckTaskAfterTheGrace)
{
    // Declared outside the inner scope because the stuck task goes on using both after the runtime
    // object is destroyed.
    Gate gate;
    std::atomic<bool> finished = false;
    {
        TaskRuntime runtime;
        std::latch started(1);
        runtime.spawn("stuck", [&](const CancelToken&) -> Result<> {
            started.count_down();
            gate.wait();
            finished = true;
            return {};
        });
        runtime.spawn("quick", [](const CancelToken&) -> Result<> { return {}; });
        started.wait();
        const auto begin = std::chrono::steady_clock::now();
        runtime.shutdown(100ms);
        const auto waited = std::chrono::steady_clock::now() - begin;
        // The lower bound shows that the whole grace was granted to the stuck task, the upper one
        // that shutdown then stopped waiting.
        EXPECT_GE(waited, 100ms);
        EXPECT_LT(waited, 2s);
        EXPECT_EQ(runtime.running_tasks(), 1u);
        // The exit's log names what it leaves running.
        EXPECT_EQ(runtime.running_task_names(), std::vector<std::string>{"stuck"});
    }
    // Opened only once the runtime object is gone, so the task's last steps run without it; the
    // wait below keeps the gate alive until the task is past it.
    gate.open();
    EXPECT_TRUE(eventually(5s, [&] { return finished.load(); }));
}

}  // namespace
