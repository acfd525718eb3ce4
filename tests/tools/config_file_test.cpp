#include "tools/config/config_file.h"

#include "core/json.h"
#include "support/temp_home.h"
#include "tools/config/config_toml.h"
#include "tools/config/config_writer.h"
#include "tools/config/json_text_edit.h"
#include "tools/config/toml_check.h"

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
            EXPECT_TRUE(orvane::tools::update_config_json(other_spelling, [&](const json&) {
                return std::vector<orvane::tools::JsonMemberEdit>{
                    {{"mcpServers", "fs"}, json{{"command", "npx"}, {"round", round}}}};
            }));
    });
    for (int round = 0; round < rounds; ++round)
        EXPECT_TRUE(orvane::tools::write_tool_config("codex", "https://b/" + std::to_string(round), "sk-1", ""));
    mcp_sync.join();

    const json file = read_json(home.home() / ".codex/config.json");
    EXPECT_EQ(file["base_url"], "https://b/" + std::to_string(rounds - 1));
    EXPECT_EQ(file["mcpServers"]["fs"]["round"], rounds - 1);
}

// config.json and config.toml of one folder are written through one temporary sibling
// (config.tmp): two writers of them at once must never hand each other's bytes to the wrong file.
TEST(ConfigFileLock, FilesThatShareATemporarySiblingAreWrittenOneAtATime)
{
    TempHome home;
    const fs::path toml = home.home() / ".codex/config.toml";
    constexpr int rounds = 150;
    std::thread toml_writer([&] {
        for (int round = 0; round < rounds; ++round) {
            const std::vector<orvane::tools::TomlTableSettings> tables{
                {{}, {{"model", "\"m" + std::to_string(round) + "\""}}}};
            EXPECT_TRUE(orvane::tools::update_toml_tables(toml, tables));
        }
    });
    for (int round = 0; round < rounds; ++round)
        EXPECT_TRUE(orvane::tools::update_config_json(home.home() / ".codex/config.json", [&](const json&) {
            return std::vector<orvane::tools::JsonMemberEdit>{{{"round"}, json(round)}};
        }));
    toml_writer.join();
    EXPECT_EQ(read_json(home.home() / ".codex/config.json")["round"], rounds - 1);
    std::ifstream file(toml);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "model = \"m" + std::to_string(rounds - 1) + "\"\n");
}

}  // namespace
