// What `run` reads from the command line (the pending install link and the browser-mode options)
// and what a start that a running instance took prints.
#include "app/run.h"
#include "core/process/child_process.h"
#include "support/forked_work.h"
#include "support/temp_home.h"
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvane::app {
namespace {

struct LinkCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> link;
};
class PendingInstallLink : public ::testing::TestWithParam<LinkCase> {};
TEST_P(PendingInstallLink, IsTheFirstArgumentWithTheSchemePrefix)
{
    EXPECT_EQ(pending_install_link(GetParam().args), GetParam().link);
}
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PendingInstallLink,
    ::testing::Values(
        LinkCase{"none", {"orvane", "--browser"}, std::nullopt},
        LinkCase{"first_of_two", {"orvane", "-x", "tarnwell://install?slug=a", "tarnwell://install?slug=b"},
                 "tarnwell://install?slug=a"},
        LinkCase{"prefix_alone", {"orvane", "tarnwell://"}, "tarnwell://"},
        LinkCase{"other_than_install", {"orvane", "tarnwell://open"}, "tarnwell://open"},
        LinkCase{"case_matters", {"orvane", "TARNWELL://install?slug=a"}, std::nullopt},
        LinkCase{"prefix_must_begin_the_argument", {"orvane", "--link=tarnwell://install"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    bool browser;
    int port;
    bool port_given = false;
};
class StartOptionsFromArgs : public ::testing::TestWithParam<OptionsCase> {};
TEST_P(StartOptionsFromArgs, ReadsBrowserAndPort)
{
    const StartOptions options = read_start_options(GetParam().args);
    EXPECT_EQ(options.browser, GetParam().browser);
    EXPECT_EQ(options.port, GetParam().port);
    EXPECT_EQ(options.port_given, GetParam().port_given);
}
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StartOptionsFromArgs,
    ::testing::Values(OptionsCase{"nothing", {"orvane"}, false, 0},
                      OptionsCase{"browser_with_port", {"orvane", "--browser", "--port", "8123"}, true, 8123, true},
                      OptionsCase{"port_with_equals", {"orvane", "--port=0", "--browser"}, true, 0, true},
                      OptionsCase{"port_out_of_range", {"orvane", "--browser", "--port", "70000"}, true, 0},
                      OptionsCase{"port_not_a_number", {"orvane", "--browser", "--port", "80x"}, true, 0},
                      OptionsCase{"program_path_is_not_an_option", {"--browser"}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The remembered port survives a restart; a damaged or foreign file asks for a free port instead.
TEST(BrowserPort, RemembersTheLastPortAndIgnoresAnythingElse)
{
    testing::TempHome home;
    const auto file = home.root() / "state" / "browser-port";
    EXPECT_EQ(remembered_browser_port(file), 0);
    remember_browser_port(file, 46071);
    EXPECT_EQ(remembered_browser_port(file), 46071);
    for (const char* text : {"", "abc", "-5", "70000", "0"}) {
        std::ofstream(file) << text;
        EXPECT_EQ(remembered_browser_port(file), 0) << text;
    }
}

// An exit that leaves a command running: the status is the one asked for, what was written is
// flushed, and no static object is destroyed under the command still using it.
struct TornDownAtExit {
    ~TornDownAtExit() { std::fputs("static destroyed\n", stderr); }
};

struct SecondStartCase {
    const char* name;
    shell::InstanceAnswer running;
    bool asked;
    std::optional<std::string> line;
};
class SecondStartLine : public ::testing::TestWithParam<SecondStartCase> {};
// A start in browser mode learns the way into the running instance's pages, or that it shows a
// window instead; a start that did not ask prints nothing, as does one told nothing.
TEST_P(SecondStartLine, SaysWhereTheRunningInstanceIs)
{
    const auto line = second_start_line(GetParam().running, GetParam().asked);
    ASSERT_EQ(line.has_value(), GetParam().line.has_value()) << line.value_or("");
    if (line) {
        EXPECT_THAT(*line, ::testing::StartsWith(*GetParam().line));
    }
}
using Mode = shell::InstanceAnswer::Mode;
INSTANTIATE_TEST_SUITE_P(
    Answers, SecondStartLine,
    ::testing::Values(
        SecondStartCase{"browser", {Mode::Browser, "http://127.0.0.1:9/?token=t"}, true,
                        "Orvane 已在运行: http://127.0.0.1:9/?token=t"},
        SecondStartCase{"window", {Mode::Window, ""}, true, "Orvane 已在运行（窗口模式）"},
        SecondStartCase{"window_not_asked", {Mode::Window, ""}, false, std::nullopt},
        SecondStartCase{"browser_without_an_address", {Mode::Browser, ""}, true, std::nullopt},
        SecondStartCase{"earlier_release", {Mode::Unknown, ""}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExitWithoutTeardownDeathTest, FlushesAndEndsWithoutDestroyingStatics)
{
    EXPECT_EXIT(
        {
            static TornDownAtExit in_use;
            (void)in_use;
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);  // held back until a flush
            std::fputs("written before the exit\n", stderr);
            exit_without_teardown(3);
        },
        ::testing::ExitedWithCode(3),
        ::testing::AllOf(::testing::HasSubstr("written before the exit"),
                         ::testing::Not(::testing::HasSubstr("static destroyed"))));
}

// After the start's set-up, a write to a pipe whose reader is gone is an EPIPE the writer answers,
// not a signal that ends the program; a child still starts with SIGPIPE at its default (a `| head`
// in it ends as usual); and a release build cannot be dumped or traced by the user's other
// processes. Run in a child of the test, which keeps its own dispositions.
TEST(PrepareProcess, IgnoresSigpipeForItselfOnlyAndIsNotDumpableInARelease)
{
    const auto outcome = testing::run_forked([] { return true; }, [] {
        prepare_process();
        int ends[2];
        if (::pipe(ends) != 0)
            return 10;
        ::close(ends[0]);
        if (::write(ends[1], "x", 1) != -1 || errno != EPIPE)
            return 11;
#ifdef NDEBUG
        const int expected_dumpable = 0;
#else
        const int expected_dumpable = 1;
#endif
        if (::prctl(PR_GET_DUMPABLE) != expected_dumpable)
            return 12;
        // SigIgn is a hexadecimal mask whose bit 12 stands for signal 13, SIGPIPE.
        SpawnOptions spawn;
        spawn.argv = {"/bin/sh", "-c", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status"};
        const auto child = run_captured(std::move(spawn));
        if (!child || child->status.code != 0)
            return 13;
        if ((std::stoull(child->stdout_text, nullptr, 16) >> (SIGPIPE - 1)) & 1)
            return 14;
        return 0;
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 0) << "10: no pipe, 11: no EPIPE, 12: dumpable, 13: child failed, 14: child ignores SIGPIPE, "
                              "141: SIGPIPE ended the process";
}

}  // namespace
}  // namespace orvane::app
