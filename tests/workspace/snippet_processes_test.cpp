#include "workspace/code_runs.h"

#include "platform/process_limit.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace orvane::workspace;
namespace fs = std::filesystem;

// Running processes whose command line is exactly `argv` (zombies do not count).
std::vector<pid_t> running_with_command(const std::string& argv)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream cmdline(entry->path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::ifstream stat(entry->path() / "stat");
        std::string status;
        std::getline(stat, status);
        const auto close = status.rfind(')');
        if (line == argv && close != std::string::npos && status.size() > close + 2 && status[close + 2] != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

TEST(SnippetProcesses, WhatTheSnippetLeftRunningEndsWithItsAnswer)
{
    orvane::testing::TempHome home;
    const std::string answer = execute_code("shell", "sleep 5011 &\necho started", 10, std::nullopt);
    EXPECT_EQ(answer, "started");
    EXPECT_TRUE(running_with_command(std::string("sleep\0" "5011\0", 11)).empty());
}

// A fork loop runs into the limit instead of the system's process table, and is ended whole with the
// run (at its time-out, or when the shell gives up on a fork the limit refused).
TEST(SnippetProcesses, AForkFloodIsBoundedAndEndedWithTheRun)
{
    if (orvane::platform::ProcessLimit::create(8).means() == orvane::platform::LimitMeans::None)
        GTEST_SKIP() << "this system offers no process limit to a superuser without a pids control group";
    orvane::testing::TempHome home;
    const std::string sleeper = std::string("sleep\0" "5012\0", 11);
    auto run = std::async(std::launch::async, [] {
        return execute_code("shell", "while true; do sleep 5012 & done 2>/dev/null", 4, std::nullopt);
    });
    std::size_t most = 0;
    while (run.wait_for(200ms) != std::future_status::ready)
        most = std::max(most, running_with_command(sleeper).size());
    run.get();
    EXPECT_GT(most, 10u);
    EXPECT_LE(most, 256u);
    EXPECT_TRUE(running_with_command(sleeper).empty());
}

}  // namespace
