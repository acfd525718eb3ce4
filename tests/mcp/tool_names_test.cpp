// The names MCP tools are offered under: each fits what providers accept, no two pairs share one,
// and each reads back as its own pair, whatever the server id and the tool's name hold.
#include "mcp/tool_names.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

namespace {

using namespace orvane::mcp;

TEST(OfferedToolNames, FitProvidersAndReadBackAsTheirOwnPair)
{
    const std::vector<McpToolName> pairs = {
        {"files", "read"},
        {"x__y", "a"}, {"x", "y__a"},       // one name when joined as they are
        {"x_", "a"}, {"x", "_a"},
        {"fs", "get.file"}, {"fs", "get_file"},  // one name once the dot is replaced
        {"我的 服务", "读取文件"}, {"我的-服务", "读取文件"},
        {"s", std::string(100, 'n')}, {"s", std::string(100, 'n') + "2"},  // one name once cut
        {"", "t"},
    };
    const RE2 accepted("^[a-zA-Z0-9_-]{1,64}$");
    std::set<std::string> names;
    for (const auto& pair : pairs) {
        const auto name = offered_mcp_tool_name(pair.server_id, pair.tool);
        EXPECT_TRUE(RE2::FullMatch(name, accepted)) << name;
        EXPECT_TRUE(names.insert(name).second) << "two pairs share " << name;
        EXPECT_EQ(offered_mcp_tool(name), pair) << name;
        EXPECT_EQ(offered_mcp_tool_name(pair.server_id, pair.tool), name) << "a pair's name changed";
    }
    // Names that fit as they are stay as a user reads them.
    EXPECT_EQ(offered_mcp_tool_name("files", "read"), "mcp__files__read");
    EXPECT_EQ(offered_mcp_tool_name("x", "y__a"), "mcp__x__y__a");
    EXPECT_TRUE(offered_mcp_tool_name("fs", "get.file").starts_with("mcp__fs__get_file_"));
    EXPECT_FALSE(offered_mcp_tool("mcp__never__offered"));
}

}  // namespace
