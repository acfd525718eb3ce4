#include "core/logging.h"

#include "support/file_text.h"
#include "support/temp_home.h"

#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <thread>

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
