#include "core/logging.h"

#include "support/file_text.h"
#include "support/forked_work.h"
#include "support/small_filesystem.h"
#include "support/temp_home.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using orvane::testing::read_file;

TEST(Logging, DropsRecordsBeforeSetupAndWritesInfoToTheFileAfter)
{
    orvane::testing::TempHome home;
    orvane::drop_logs_until_setup();
    spdlog::info("[early] before setup");
    const fs::path folder = home.app_data() / "logs";
    ASSERT_TRUE(orvane::setup_logging(folder));
    spdlog::debug("[late] debug record");
    spdlog::info("[late] info record");
    const std::string text = read_file(folder / "orvane.log");
    orvane::drop_logs_until_setup();
    EXPECT_NE(text.find("[late] info record"), std::string::npos) << text;
    EXPECT_EQ(text.find("[early]"), std::string::npos);
    EXPECT_EQ(text.find("debug record"), std::string::npos);
}

TEST(Logging, SetupFailsWhenTheFolderCannotBeMade)
{
    orvane::testing::TempHome home;
    std::ofstream(home.root() / "taken") << "a file";
    EXPECT_FALSE(orvane::setup_logging(home.root() / "taken" / "logs"));
}

// Start-up switches from the silent logger to the real one while worker threads already log.
TEST(Logging, ReplacingTheLoggerWhileAnotherThreadLogsIsSafe)
{
    orvane::testing::TempHome home;
    // As at start-up, the silent logger is in place before any other thread logs: spdlog builds its
    // registry on first use, and a first use racing the main thread's is not what is tested here.
    orvane::drop_logs_until_setup();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done)
            spdlog::debug("[writer] {}", "a record while the logger changes");
    });
    for (int round = 0; round < 200; ++round) {
        orvane::drop_logs_until_setup();
        ASSERT_TRUE(orvane::setup_logging(home.app_data() / "logs"));
    }
    done = true;
    writer.join();
    orvane::drop_logs_until_setup();
}

// Standard error becomes a pipe that is full and that nobody reads, as `orvane 2>&1 | less` at a
// full screen: a blocking write there never returns.
void stop_standard_error()
{
    int ends[2];
    if (::pipe(ends) != 0)
        ::_exit(90);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0)
        ;
    ::fcntl(ends[1], F_SETFL, 0);
    ::dup2(ends[1], STDERR_FILENO);
}

// The many records these tests log go to the file only, not to the test's own output (the
// program's logger distributes to the console first, the file last).
void log_to_the_file_only()
{
    auto& sinks = dynamic_cast<spdlog::sinks::dist_sink_mt&>(*spdlog::default_logger()->sinks().front());
    sinks.set_sinks({sinks.sinks().back()});
}

// Logs `count` records from four threads at once; whether all returned within `limit`.
bool log_from_threads(const char* tag, int count, std::chrono::milliseconds limit)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([=] {
            for (int i = t; i < count; i += 4)
                spdlog::info("[{}] record {} {}", tag, i, std::string(1024, 'r'));
        });
    for (auto& thread : threads)
        thread.join();
    return std::chrono::steady_clock::now() - started < limit;
}

// A full disk under the log file while standard error's reader has stopped: no thread that logs
// is held, and once the disk has room the file names what it lost before going on.
TEST(Logging, AFullDiskAndAStoppedStandardErrorHoldNoThreadAndTheLossIsNamedLater)
{
    orvane::testing::TempHome home;
    const fs::path folder = home.root() / "disk";
    fs::create_directories(folder);
    const fs::path seen = home.root() / "seen.log";
    const auto outcome = orvane::testing::run_on_small_filesystem(folder, 256 * 1024, [&] {
        ::alarm(20);   // a thread held for good ends the child rather than the test
        stop_standard_error();
        orvane::drop_logs_until_setup();
        if (!orvane::setup_logging(folder / "logs"))
            return 1;
        log_to_the_file_only();
        spdlog::info("[before] the disk has room");
        {
            std::ofstream filler(folder / "filler");
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size()))
                ;
        }
        if (!log_from_threads("refused", 200, std::chrono::seconds(5)))
            return 2;
        fs::remove(folder / "filler");
        spdlog::info("[after] room again");
        std::ofstream(seen) << read_file(folder / "logs" / "orvane.log");
        return 0;
    });
    if (!outcome)
        GTEST_SKIP() << "no small file system here";
    ASSERT_EQ(*outcome, 0) << "1: no log, 2: logging was held, 142: a thread never returned";
    const std::string text = read_file(seen);
    const auto before = text.find("[before] the disk has room");
    const auto note = text.find("could not be written here and are lost");
    const auto after = text.find("[after] room again");
    ASSERT_NE(note, std::string::npos) << text;
    EXPECT_LT(before, note);
    EXPECT_LT(note, after);
    EXPECT_NE(after, std::string::npos);
    EXPECT_NE(text.find("[warning] [log] "), std::string::npos);
}

// A file system that stops answering mid-write (here the log file is a pipe nobody reads): a
// record waits for it once, briefly, and the rest not at all; what waits is written, in order,
// when it answers again, and what overflowed the wait is named.
TEST(Logging, AStalledLogFileHoldsRecordsBackInsteadOfTheThreadsThatLog)
{
    orvane::testing::TempHome home;
    const fs::path folder = home.root() / "logs";
    fs::create_directories(folder);
    const fs::path seen = home.root() / "seen.log";
    const auto outcome = orvane::testing::run_forked([] { return true; }, [&] {
        ::alarm(20);
        if (::mkfifo((folder / "orvane.log").c_str(), 0600) != 0)
            return 1;
        const int reader = ::open((folder / "orvane.log").c_str(), O_RDONLY | O_NONBLOCK);
        orvane::drop_logs_until_setup();
        if (reader < 0 || !orvane::setup_logging(folder))
            return 1;
        log_to_the_file_only();
        // 200 KiB fill the pipe; the next 9 MiB overflow what may wait.
        if (!log_from_threads("held", 200, std::chrono::seconds(3)))
            return 2;
        if (!log_from_threads("overflow", 9 * 1024, std::chrono::seconds(3)))
            return 2;
        ::fcntl(reader, F_SETFL, 0);
        std::string received;
        std::thread drain([&] {
            char buffer[65536];
            for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
                received.append(buffer, static_cast<std::size_t>(got));
                if (received.find("[after] answered again") != std::string::npos)
                    break;
            }
        });
        spdlog::info("[after] answered again");
        drain.join();
        std::ofstream(seen) << received;
        return 0;
    });
    ASSERT_TRUE(outcome);
    ASSERT_EQ(*outcome, 0) << "1: no log, 2: logging was held, 142: a thread never returned";
    const std::string text = read_file(seen);
    for (int i = 0; i < 200; ++i)
        EXPECT_NE(text.find(fmt::format("[held] record {} ", i)), std::string::npos) << i;
    const auto note = text.find("could not be written here and are lost");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(note, text.find("[after] answered again"));
}

struct MaskCase {
    const char* name;
    std::string_view secret;
    std::string_view masked;
};
void PrintTo(const MaskCase& value, std::ostream* out) { *out << value.name; }

class MaskSecret : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskSecret, ShowsAtMostTheFirstFourCharacters)
{
    EXPECT_EQ(orvane::mask_secret(GetParam().secret), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, MaskSecret,
    testing::Values(MaskCase{"empty", "", "***"}, MaskCase{"eight_characters", "abcdefgh", "***"},
                    MaskCase{"nine_characters", "abcdefghi", "abcd…"},
                    MaskCase{"api_key", "sk-0123456789abcdef", "sk-0…"},
                    MaskCase{"multibyte_not_split", "密钥密钥密钥密钥密钥", "密钥密钥…"},
                    MaskCase{"eight_multibyte_hidden", "密钥密钥密钥密钥", "***"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
