#include "platform/open_with_system.h"

#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::eventually;

using orvane::testing::read_file;

// Field `index` (1-based, as in proc(5)) of /proc/PID/stat, or "" once the process is gone.
std::string stat_field(const std::string& pid, int index)
{
    std::ifstream stat(fs::path("/proc") / pid / "stat");
    std::string line;
    if (!std::getline(stat, line))
        return "";
    // The command name may hold blanks: fields 3 onwards follow the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= index; ++i)
        rest >> field;
    return field;
}

// A stand-in opener: records its argument count, its arguments one per line and its pid, then
// lingers so that a caller that waited for it would be seen waiting.
class OpenWithSystem : public testing::Test {
protected:
    void SetUp() override
    {
        m_record = m_home.root() / "opened";
        const fs::path stub = m_home.root() / "opener";
        std::ofstream(stub) << "#!/bin/sh\n"
                               "printf '%s\\n' \"$#\" \"$@\" > \"" << m_record.string() << ".part\"\n"
                               "echo $$ >> \"" << m_record.string() << ".part\"\n"
                               "mv \"" << m_record.string() << ".part\" \"" << m_record.string() << "\"\n"
                               "sleep 2\n";
        ::chmod(stub.c_str(), 0755);
        setenv("ORVANE_OPENER", stub.c_str(), 1);
    }
    void TearDown() override { unsetenv("ORVANE_OPENER"); }
    orvane::testing::TempHome m_home;
    fs::path m_record;
};

TEST_F(OpenWithSystem, PassesTheTargetAsOneArgumentWithoutWaiting)
{
    const std::string target = "https://example.test/a b?q=\"x\"&y=$(touch pwned);`id` | cat";
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(orvane::platform::open_with_system(target));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    ASSERT_TRUE(eventually(5s, [&] { return fs::exists(m_record); }));

    std::istringstream lines(read_file(m_record));
    std::string count, argument, pid;
    std::getline(lines, count);
    std::getline(lines, argument);
    std::getline(lines, pid);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, target);
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_EQ(stat_field(pid, 6), pid) << "the opener leads a session of its own";

    // Once it ends it is reaped in the background: a zombie would keep its /proc entry.
    EXPECT_TRUE(eventually(10s, [&] { return stat_field(pid, 3).empty(); })) << stat_field(pid, 3);
}

// This process's threads, from its status.
int thread_count()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return -1;
}

TEST_F(OpenWithSystem, OpenersThatNeverEndCostNoThreadEach)
{
    // An opener that stays (a browser it became): each records its pid and lingers.
    const fs::path pids = m_home.root() / "pids";
    const fs::path stub = m_home.root() / "lingering";
    std::ofstream(stub) << "#!/bin/sh\necho $$ >> \"" << pids.string() << "\"\nexec sleep 60\n";
    ::chmod(stub.c_str(), 0755);
    setenv("ORVANE_OPENER", stub.c_str(), 1);
    const int before = thread_count();
    constexpr int openings = 300;
    for (int i = 0; i < openings; ++i)
        ASSERT_TRUE(orvane::platform::open_with_system("https://example.test/" + std::to_string(i)));
    const auto all_recorded = [&] {
        std::istringstream lines(read_file(pids));
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            ++count;
        return count == openings;
    };
    EXPECT_TRUE(eventually(20s, all_recorded));
    const int after = thread_count();
    std::istringstream lines(read_file(pids));
    for (std::string pid; std::getline(lines, pid);)
        ::kill(std::stoi(pid), SIGKILL);
    EXPECT_LE(after, before + 2) << "threads before: " << before;
}

TEST_F(OpenWithSystem, FailsWhenTheOpenerIsMissingOrTheTargetEmpty)
{
    EXPECT_FALSE(orvane::platform::open_with_system(""));
    setenv("ORVANE_OPENER", (m_home.root() / "missing-opener").c_str(), 1);
    EXPECT_FALSE(orvane::platform::open_with_system("https://example.test/"));
}

}  // namespace
