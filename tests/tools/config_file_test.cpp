#include "tools/config/config_file.h"

#include "core/json.h"
#include "support/temp_home.h"
#include "tools/config/config_writer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using orvane::json;
using orvane::testing::TempHome;

json read_json(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return json::parse(content.str());
}

// The provider switch and the MCP list sync write the same file from two threads; each keeps the
// other's member because both hold the file's lock for their whole read-change-write. The MCP side
// names the file through a different spelling of the same path.
TEST(ConfigFileLock, TwoWritersOfOneFileLoseNothing)
{
    TempHome home;
    const fs::path other_spelling = home.home() / ".codex/../.codex/./config.json";
    constexpr int rounds = 200;
    std::thread mcp_sync([&] {
        for (int round = 0; round < rounds; ++round)
            EXPECT_TRUE(orvane::tools::update_config_json(other_spelling, [&](json& file) {
                file["mcpServers"]["fs"] = {{"command", "npx"}, {"round", round}};
            }));
    });
    for (int round = 0; round < rounds; ++round)
        EXPECT_TRUE(orvane::tools::write_tool_config("codex", "https://b/" + std::to_string(round), "sk-1", ""));
    mcp_sync.join();

    const json file = read_json(home.home() / ".codex/config.json");
    EXPECT_EQ(file["base_url"], "https://b/" + std::to_string(rounds - 1));
    EXPECT_EQ(file["mcpServers"]["fs"]["round"], rounds - 1);
}

}  // namespace
