#include "gateway/server/request_log.h"

#include "core/json.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvane::gateway {
namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ApiLogLine, HasTheFieldsInOrderWithTheLocalOffset)
{
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    const ApiLogEntry entry{"local-gateway", "proxy", 0, 404, 17, 12, false, std::nullopt};
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'800'000));
    EXPECT_EQ(api_log_line(entry, now),
              "{\"timestamp\":\"2025-12-15T20:00:00+08:00\",\"tool_id\":\"local-gateway\",\"model\":\"proxy\","
              "\"request_length\":0,\"response_status\":404,\"response_length\":17,\"duration_ms\":12,"
              "\"success\":false,\"error\":null}\n");
}

TEST(AppendApiLog, CreatesTheFolderAndAppendsOneLineEach)
{
    testing::TempHome home;
    const auto folder = home.app_data().string();
    append_api_log(folder, {"local-gateway", "proxy", 0, 200, 5, 1, true, std::nullopt});
    append_api_log(folder, {"local-gateway", "proxy", 0, 500, 0, 2, false, std::nullopt});
    const auto text = read_file(home.app_data() / "logs" / "api_log.jsonl");
    std::istringstream lines(text);
    std::string first, second, extra;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(json::parse(first).at("response_status"), 200);
    EXPECT_EQ(json::parse(second).at("success"), false);
}

TEST(AppendApiLog, AFileWhereTheFolderShouldBeIsNoFailure)
{
    testing::TempHome home;
    std::filesystem::create_directories(home.app_data());
    std::ofstream(home.app_data() / "logs") << "not a folder";
    append_api_log(home.app_data().string(), {"local-gateway", "proxy", 0, 200, 5, 1, true, std::nullopt});
    EXPECT_EQ(read_file(home.app_data() / "logs"), "not a folder");
}

TEST(RequestLog, KeepsItsFileOpenAndFollowsAChangeOfFolder)
{
    testing::TempHome home;
    const auto first_folder = (home.app_data() / "first").string();
    const auto second_folder = (home.app_data() / "second").string();
    RequestLog log;
    log.append(first_folder, {"local-gateway", "proxy", 0, 200, 5, 1, true, std::nullopt});
    log.append(first_folder, {"local-gateway", "proxy", 0, 201, 5, 1, true, std::nullopt});
    log.append(second_folder, {"local-gateway", "proxy", 0, 202, 5, 1, true, std::nullopt});
    const auto lines_in = [](const std::filesystem::path& folder) {
        std::istringstream text(read_file(folder / "logs" / "api_log.jsonl"));
        std::vector<int> statuses;
        for (std::string line; std::getline(text, line);)
            statuses.push_back(json::parse(line).at("response_status").get<int>());
        return statuses;
    };
    EXPECT_EQ(lines_in(first_folder), (std::vector<int>{200, 201}));
    EXPECT_EQ(lines_in(second_folder), (std::vector<int>{202}));
}

}  // namespace
}  // namespace orvane::gateway
