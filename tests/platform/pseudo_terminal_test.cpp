#include "platform/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using orvane::platform::PseudoTerminal;

bool no_children() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(PseudoTerminal, ReportsAProgramThatCannotStartAndLeavesNoChild)
{
    auto missing = PseudoTerminal::start({.argv = {"/no/such/program"}, .working_directory = "/", .environment = {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "没有那个文件或目录");
    EXPECT_TRUE(no_children());
}

TEST(PseudoTerminal, EndingStopsTheForegroundJobThatIgnoresHangUp)
{
    auto started = PseudoTerminal::start(
        {.argv = {"/bin/sh", "-i"}, .working_directory = "/", .environment = {"PATH=/usr/bin:/bin", "PS1=$ "}, .rows = 30, .columns = 100});
    ASSERT_TRUE(started) << started.error().text;
    auto& terminal = **started;
    // With job control the job runs in a process group of its own, and it inherits the ignored SIGHUP.
    ASSERT_TRUE(terminal.write("trap '' HUP; sh -c 'echo re''ady; exec sleep 30'\r"));
    std::string seen;
    while (seen.find("ready") == std::string::npos) {
        auto bytes = terminal.read_some();
        ASSERT_TRUE(bytes) << seen;
        seen += *bytes;
    }
    terminal.end(300ms);
    EXPECT_TRUE(no_children());
    // Once nothing holds the terminal's other side, reading ends.
    auto drained = std::async(std::launch::async, [&] {
        while (terminal.read_some()) {
        }
    });
    const bool ended = drained.wait_for(3s) == std::future_status::ready;
    if (!ended)
        terminal.interrupt();
    EXPECT_TRUE(ended) << "something still holds the terminal";
}

// Whether `pid` still runs: listed in /proc and not a zombie waiting for whoever inherited it.
bool runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// A job the shell left in the background, in a group of its own and deaf to the hang-up and to
// SIGTERM as the shell is, is part of the terminal too: ending the terminal ends it.
TEST(PseudoTerminal, EndingStopsABackgroundJobThatIgnoresHangUpAndTerm)
{
    auto started = PseudoTerminal::start(
        {.argv = {"/bin/sh", "-i"}, .working_directory = "/", .environment = {"PATH=/usr/bin:/bin", "PS1=$ "}, .rows = 30, .columns = 100});
    ASSERT_TRUE(started) << started.error().text;
    auto& terminal = **started;
    ASSERT_TRUE(terminal.write("trap '' HUP TERM; sleep 60 & echo job=$!=\r"));
    // The echo of the line shows "job=$!="; the shell's answer has the number in its place.
    const auto job_in = [](const std::string& text) -> pid_t {
        for (auto at = text.find("job="); at != std::string::npos; at = text.find("job=", at + 1)) {
            const auto end = text.find('=', at + 4);
            const auto digits = text.substr(at + 4, end == std::string::npos ? 0 : end - at - 4);
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
                return std::stoi(digits);
        }
        return 0;
    };
    std::string seen;
    while (!job_in(seen)) {
        auto bytes = terminal.read_some();
        ASSERT_TRUE(bytes) << seen;
        seen += *bytes;
    }
    const pid_t background = job_in(seen);
    ASSERT_TRUE(runs(background));
    const auto began = std::chrono::steady_clock::now();
    terminal.end(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_TRUE(no_children());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (runs(background) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(runs(background)) << "the background job outlived its terminal";
}

TEST(PseudoTerminal, AWriteToAProgramThatNeverReadsGivesUp)
{
    // In raw mode, as a full-screen tool sets it, the line discipline holds what nobody reads, so
    // the writer fills it; in canonical mode some kernels drop input past a full line instead.
    auto started = PseudoTerminal::start({.argv = {"/bin/sh", "-c", "stty raw -echo && echo ready && exec sleep 30"},
                                          .working_directory = "/", .environment = {"PATH=/usr/bin:/bin"}, .rows = 30, .columns = 100});
    ASSERT_TRUE(started) << started.error().text;
    auto& terminal = **started;
    std::string seen;
    while (seen.find("ready") == std::string::npos) {
        auto bytes = terminal.read_some();
        ASSERT_TRUE(bytes) << seen;
        seen += *bytes;
    }
    const auto began = std::chrono::steady_clock::now();
    auto written = terminal.write(std::string(4 << 20, 'x'), 300ms);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "终端无响应");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
