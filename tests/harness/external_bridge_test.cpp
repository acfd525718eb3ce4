#include "harness/tool_dispatch.h"

#include "db/store/database.h"
#include "db/store/settings.h"
#include "ext_plugins/plugin_registry.h"
#include "support/temp_home.h"
#include "support/test_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::harness {
namespace {

using nlohmann::json;

TEST(ExternalBridge, CallsThePluginToolNamedAfterExt)
{
    testing::TempHome home;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "harness_permission_mode", "auto"));
    testing::install_test_plugin("echo-folder", "echo");
    ASSERT_TRUE(ext_plugins::connect_external_plugins(ext_plugins::ExternalPluginRegistry::shared()));

    EXPECT_EQ(dispatch_plugin_tool("ext__echo__shout", nullptr, database, {{"text", "quiet"}}), "QUIET");
    // The plugin's own tool name keeps its inner "__"; the arguments go as they came.
    EXPECT_EQ(dispatch_plugin_tool("ext__echo__a__b", nullptr, database, json::array({1})),
              R"({"args": [1], "name": "a__b"})");
    EXPECT_EQ(dispatch_plugin_tool("ext__echo", nullptr, database, json::object()), "非法的外部插件工具名: ext__echo");
    EXPECT_EQ(dispatch_plugin_tool("ext__nobody__x", nullptr, database, json::object()),
              "外部插件工具调用失败: 找不到外部插件 'nobody'");
}

TEST(ExternalBridge, ADeniedCapabilityRefusesTheCallBeforeThePluginRuns)
{
    testing::TempHome home;
    auto database = db::open_app_database().value();
    ASSERT_TRUE(db::write_setting(database, "capability_deny", R"(["mcp.use"])"));
    testing::install_test_plugin("echo-folder", "echo");
    ASSERT_TRUE(ext_plugins::connect_external_plugins(ext_plugins::ExternalPluginRegistry::shared()));
    EXPECT_EQ(dispatch_plugin_tool("ext__echo__shout", nullptr, database, {{"text", "x"}}), "用户拒绝了本次外部插件工具调用。");
}

}  // namespace
}  // namespace orvane::harness
