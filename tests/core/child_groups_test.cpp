#include "core/process/child_groups.h"

#include "core/process/child_group_set.h"
#include "core/process/child_process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/process_state.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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
            // Started by a child that is no tree of ours, as a process of another program would be.
            auto stranger_start = shell("setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $!");
            stranger_start.lifetime = ChildLifetime::OutlivesProgram;
            auto other = run_captured(stranger_start);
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

// What leaves a child's process group or session stays in the child's tree and ends with it,
// however the tree is ended. Each script writes the pid of what left to the file "$0".
struct Escape {
    const char* name;
    const char* script;
    bool parent_lives;  // the child itself still runs when its tree is ended
};

const Escape escapes[] = {
    {"NewSessionParentGone", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >\"$0\"", false},
    {"DoubleForkedDaemonIgnoringTerm",
     "(setsid sh -c 'trap \"\" TERM; echo $$ >\"$0\"; while :; do sleep 0.05; done' \"$0\" </dev/null >/dev/null 2>&1 &)",
     false},
    {"OwnGroupBesideLivingParent",
     "python3 -c 'import os,sys,time; os.setpgid(0,0); open(sys.argv[1],\"w\").write(str(os.getpid())); time.sleep(300)' "
     "\"$0\" </dev/null >/dev/null 2>&1 & exec sleep 300",
     true},
    {"NewSessionBesideLivingParent", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >\"$0\"; exec sleep 300", true},
};

// The program's exit, the end of the owner that kept the child's group (a chat), the child's stop.
enum class TreeEnd { Exit, OwnerSet, Stop };

class ChildTrees : public ::testing::TestWithParam<std::tuple<Escape, TreeEnd>> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In a child of the test: starts `escape`, ends its tree by `end` and exits with 0 once what
// left the group has ended too, else with the failed check's line.
[[noreturn]] void end_escaped_tree(const Escape& escape, TreeEnd end, const std::filesystem::path& record)
{
    child_groups::become_subreaper();
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", escape.script, record.string()};
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    REQUIRE_OR_EXIT(child.has_value());
    pid_t escaped = 0;
    REQUIRE_OR_EXIT(testing::eventually(5s, [&] {
        const auto text = testing::read_file(record);
        escaped = text.empty() ? 0 : std::stoi(text);
        return escaped > 0 && is_running(escaped);
    }));
    // Once it has left (the pid is written as it is started).
    REQUIRE_OR_EXIT(testing::eventually(5s, [&] { return ::getpgid(escaped) != child->pid(); }));
    REQUIRE_OR_EXIT(testing::eventually(5s, [&] { return child->has_ended() != escape.parent_lives; }));

    ChildGroupSet owner;
    owner.add(child->pid());
    switch (end) {
    case TreeEnd::Exit:
        child_groups::end_all(300ms);
        break;
    case TreeEnd::OwnerSet:
        owner.end_all(300ms);
        break;
    case TreeEnd::Stop:
        child->kill_tree(300ms);
        break;
    }
    const bool ended = testing::eventually(2s, [&] { return !is_running(escaped); });
    ::kill(escaped, SIGKILL);
    REQUIRE_OR_EXIT(ended);
    std::_Exit(0);
}

TEST_P(ChildTrees, WhatLeftTheGroupEndsWithTheTree)
{
    const Escape escape = std::get<0>(GetParam());
    const TreeEnd end = std::get<1>(GetParam());
    // Without a control group an orphan is the program's but no longer known as the tree's.
    if (!escape.parent_lives && !child_groups::has_tree_places())
        GTEST_SKIP() << "no control group for trees here";
    const testing::TempHome home;
    const std::filesystem::path record = home.root() / "escaped";
    EXPECT_EXIT(end_escaped_tree(escape, end, record), ::testing::ExitedWithCode(0), "");
}

std::string tree_case_name(const ::testing::TestParamInfo<std::tuple<Escape, TreeEnd>>& info)
{
    static constexpr const char* ends[] = {"Exit", "OwnerSet", "Stop"};
    return std::string(std::get<0>(info.param).name) + "_" + ends[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Escapes, ChildTrees,
                         ::testing::Combine(::testing::ValuesIn(escapes),
                                            ::testing::Values(TreeEnd::Exit, TreeEnd::OwnerSet, TreeEnd::Stop)),
                         tree_case_name);

}  // namespace
}  // namespace orvane
