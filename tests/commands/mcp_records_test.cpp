// The MCP dialog's edit and delete against a running server from npm: a deleted server's process
// ends and its tools leave the counts; an edited server is contacted again.
#include "commands/extensions/mcp_record_commands.h"
#include "commands/extensions/mcp_server_commands.h"

#include "core/json.h"
#include "mcp/mcp_test_home.h"
#include "mcp/registry.h"
#include "peers/broken_registry.h"
#include "platform/process_identity.h"
#include "support/eventually.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using orvane::json;
using orvane::commands::Context;
namespace db = orvane::db;

class McpRecordCommands : public testing::Test {
protected:
    orvane::testing::McpTestHome home;
    Context context = [this] {
        Context made;
        made.db = std::shared_ptr<db::Database>(&home.database, [](db::Database*) {});
        made.mcp = orvane::mcp::new_mcp_registry();
        return made;
    }();

    void add_files_server(const std::string& id)
    {
        home.add(id, {.name = id, .transport = "stdio", .command = "npx",
                      .args = json::array({"-y", "@modelcontextprotocol/server-filesystem", home.home.root().string()}).dump()});
    }
    std::size_t tool_count()
    {
        return orvane::commands::get_mcp_tools(context, json::object()).value()["count"].get<std::size_t>();
    }
};

bool alive(std::uint32_t pid)
{
    return orvane::platform::read_process_identity(static_cast<pid_t>(pid)).has_value();
}

TEST_F(McpRecordCommands, ADeletedServerStopsAndLeavesTheToolCount)
{
    add_files_server("files");
    add_files_server("kept");
    ASSERT_TRUE(orvane::commands::start_mcp_server(context, {{"id", "files"}}));
    const auto pid = db::load_mcp_server(home.database, "files").value().value().pid;
    ASSERT_TRUE(pid);
    const auto both = tool_count();
    ASSERT_GT(both, 0u);

    ASSERT_TRUE(orvane::commands::delete_mcp_server(context, {{"id", "files"}}));
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return !alive(*pid); })) << "the deleted server still runs";
    EXPECT_EQ(tool_count(), both / 2);
    const auto discovered = orvane::commands::get_discovered_mcp_tools(context, json::object()).value();
    EXPECT_FALSE(discovered["servers"].contains("files"));
    EXPECT_TRUE(discovered["servers"].contains("kept"));
}

TEST_F(McpRecordCommands, AnEditedServerIsListedAgainUnderItsNewSettings)
{
    add_files_server("files");
    ASSERT_GT(tool_count(), 0u);
    ASSERT_TRUE(orvane::commands::update_mcp_server(
        context, {{"id", "files"}, {"name", "files"}, {"transport", "stdio"}, {"command", "/nonexistent/server"},
                  {"args", nullptr}, {"url", nullptr}, {"env", nullptr}, {"headers", nullptr}, {"enabled", true}}));
    EXPECT_EQ(tool_count(), 0u) << "the tools of the old command are still counted";
}

// A server whose package cannot be installed: the dialog's reading names it with npm's reason, the
// user's start runs npm again at once, and so does the first refresh after the row was edited; a
// refresh in between does not.
TEST_F(McpRecordCommands, AFailedInstallationIsShownAndTriedAgainAtTheUsersStartOrAnEdit)
{
    const orvane::testing::RefusingRegistry refusing;
    ::setenv("ORVANE_NPM_REGISTRY_URL", refusing.url().c_str(), 1);
    const json row = {{"id", "pup"}, {"name", "pup"}, {"transport", "stdio"}, {"command", "npx"},
                      {"args", R"(["-y", "@orvane-test/never-there"])"}, {"url", nullptr}, {"env", nullptr},
                      {"headers", nullptr}, {"enabled", true}};
    home.add("pup", {.name = "pup", .transport = "stdio", .command = "npx", .args = row["args"].get<std::string>()});
    const auto npm_runs = [&] {
        std::stringstream log;
        log << std::ifstream(home.home.app_data() / "mcp_startup.log").rdbuf();
        const std::string text = log.str();
        std::size_t count = 0;
        for (auto at = text.find("[npm] install @orvane-test/never-there "); at != std::string::npos;
             at = text.find("[npm] install @orvane-test/never-there ", at + 1))
            ++count;
        return count;
    };

    (void)tool_count();
    const auto discovered = orvane::commands::get_discovered_mcp_tools(context, json::object()).value();
    const std::string reason = discovered["install_failed"].value("pup", "");
    EXPECT_TRUE(reason.starts_with("安装 @orvane-test/never-there 失败: 无法连接 npm 仓库 ")) << discovered.dump();
    EXPECT_EQ(discovered["total"], 0);
    (void)tool_count();
    EXPECT_EQ(npm_runs(), 1u) << "the refresh ran npm again within the pause";

    auto started = orvane::commands::start_mcp_server(context, {{"id", "pup"}});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text.starts_with("启动失败: 安装 @orvane-test/never-there 失败: ")) << started.error().text;
    EXPECT_EQ(npm_runs(), 2u);

    ASSERT_TRUE(orvane::commands::update_mcp_server(context, row));
    (void)tool_count();
    EXPECT_EQ(npm_runs(), 3u);
    ::unsetenv("ORVANE_NPM_REGISTRY_URL");
}

}  // namespace
