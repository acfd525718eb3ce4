#include "core/process/child_groups.h"

#include "core/process/child_process.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using orvane::testing::is_running;

namespace orvane {
namespace {

SpawnOptions shell(std::string script)
{
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", std::move(script)};
    return options;
}

// Closing the registry cannot be undone within a process, so each case runs in a child of the test
// (a death test that must exit with 0); a failed check exits with its line number.
#define REQUIRE_OR_EXIT(condition) \
    do {                           \
        if (!(condition))          \
            std::_Exit(__LINE__);  \
    } while (false)

class ChildGroups : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ChildGroups, ExitEndsRunningChildrenAndWhatFinishedLeadersLeftBehind)
{
    EXPECT_EXIT(
        {
            // A leader that ended at once, leaving a background member of its group running.
            auto left = run_captured(shell("sleep 77 & echo $!"));
            REQUIRE_OR_EXIT(left && left->status.success());
            const pid_t orphan = std::stoi(left->stdout_text);
            // A leader that is still running, and what it started.
            auto busy = ChildProcess::spawn(shell("sleep 78 & sleep 79"));
            REQUIRE_OR_EXIT(busy.has_value());
            std::this_thread::sleep_for(100ms);
            REQUIRE_OR_EXIT(is_running(orphan) && is_running(busy->pid()));

            const auto started = std::chrono::steady_clock::now();
            child_groups::end_all(2s);
            REQUIRE_OR_EXIT(std::chrono::steady_clock::now() - started < 1500ms);
            REQUIRE_OR_EXIT(!is_running(orphan));
            REQUIRE_OR_EXIT(busy->wait().signal == SIGTERM);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ChildGroups, AChildThatIgnoresTheRequestIsKilledAfterTheGrace)
{
    EXPECT_EXIT(
        {
            auto stubborn = ChildProcess::spawn(shell("trap '' TERM; while :; do sleep 0.05; done"));
            REQUIRE_OR_EXIT(stubborn.has_value());
            std::this_thread::sleep_for(100ms);
            child_groups::end_all(300ms);
            REQUIRE_OR_EXIT(stubborn->wait().signal == SIGKILL);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ChildGroups, ARecordedIdThatAnotherSessionsGroupTookIsLeftAlone)
{
    EXPECT_EXIT(
        {
            // A group that emptied unseen, its id then taken by the group of another session (the
            // sleep leads a session of its own, its group id its pid), as a shell's job may take it.
            auto other = run_captured(shell("setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $!"));
            REQUIRE_OR_EXIT(other && other->status.success());
            const pid_t stranger = std::stoi(other->stdout_text);
            std::this_thread::sleep_for(100ms);
            REQUIRE_OR_EXIT(is_running(stranger) && ::getsid(stranger) == stranger);
            REQUIRE_OR_EXIT(child_groups::enter(stranger));
            auto own = ChildProcess::spawn(shell("sleep 61"));
            REQUIRE_OR_EXIT(own.has_value());

            child_groups::end_all(300ms);
            const bool spared = is_running(stranger);
            ::kill(stranger, SIGKILL);
            REQUIRE_OR_EXIT(spared);
            REQUIRE_OR_EXIT(own->wait().signal == SIGTERM);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ChildGroups, OnceExitHasBegunOnlyWhatOutlivesTheProgramStarts)
{
    EXPECT_EXIT(
        {
            child_groups::close();
            auto refused = ChildProcess::spawn(shell("exit 0"));
            REQUIRE_OR_EXIT(!refused && refused.error().text == "程序正在退出，不再启动新进程");
            REQUIRE_OR_EXIT(!run_captured(shell("exit 0")));

            auto outliving = shell("exit 0");
            outliving.lifetime = ChildLifetime::OutlivesProgram;
            auto window = ChildProcess::spawn(outliving);
            REQUIRE_OR_EXIT(window && window->wait().success());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane
