/*
 * Fills a fresh registry by hand with function definitions and errors, then compares the JSON the
 * two reporting functions build from it. Servers come out sorted by id, whatever order they were
 * stored in, so the expected strings can be exact dumps.
 */
#include "mcp/tool_summary.h"

#include "core/json.h"
#include "mcp/registry.h"

#include <gtest/gtest.h>

namespace {

using orvane::json;
using orvane::ordered_json;
using namespace orvane::mcp;

json named(const char* name)
{
    return {{"type", "function"}, {"function", {{"name", name}}}};
}

TEST(ToolSummary, GroupsNamesByServerAndCountsEveryDefinition)
{
    McpRegistry registry;
    EXPECT_EQ(summarize_discovered_mcp_tools(registry).dump(), R"({"servers":{},"total":0})");
    registry.store_tools("zeta", json::array({named("mcp__zeta__run")}));
    // The total of 6 is one from zeta plus these five. The last three names lack a server or tool
    // part, so they count but are listed nowhere.
    registry.store_tools("files", json::array({named("mcp__files__read__all"), named("mcp__files__list"), named("mcp__"),
                                              named("mcp__solo"), named("other")}));
    EXPECT_EQ(summarize_discovered_mcp_tools(registry).dump(),
              R"({"servers":{"files":["read__all","list"],"zeta":["run"]},"total":6})");
}

TEST(ToolSummary, StatusPerServerOfEitherMap)
{
    McpRegistry registry;
    registry.store_tools("listed", json::array({named("mcp__listed__a"), named("mcp__listed__b")}));
    registry.store_tools("both", json::array({named("mcp__both__a")}));
    // An error stored after tools does not drop them: this server stays connected with one tool
    // and still reports its error.
    registry.store_error("both", "初始化失败: x");
    registry.store_error("failed", "连接超时（20s 内未响应）");
    const ordered_json statuses = mcp_tool_statuses(registry);
    EXPECT_EQ(statuses["count"], 3);
    EXPECT_EQ(statuses["tools"].size(), 3u);
    EXPECT_EQ(statuses["servers"].dump(),
              R"([{"connected":true,"error":"初始化失败: x","server_id":"both","tool_count":1},)"
              R"({"connected":false,"error":"连接超时（20s 内未响应）","server_id":"failed","tool_count":0},)"
              R"({"connected":true,"error":null,"server_id":"listed","tool_count":2}])");
}

}  // namespace
