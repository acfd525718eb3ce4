// Installing a server's npm package when its registry fails: the server's error says why in the
// user's words, npx is not tried instead, npm runs again only after a pause (or at the user's
// start, or for a changed row), the program's registry choice is used, and an installation that
// breaks off leaves nothing that counts as installed. The registries are loopback stand-ins that
// refuse connections, cut the tarball, or stall in it.
#include "core/json.h"
#include "db/agent/mcp_servers.h"
#include "db/store/settings.h"
#include "mcp/connection_pool.h"
#include "mcp/discovery.h"
#include "mcp/launch.h"
#include "mcp/registry.h"
#include "mcp/server_process.h"
#include "mcp/tool_call.h"
#include "mcp_test_home.h"
#include "peers/broken_registry.h"
#include "support/eventually.h"
#include "support/process_state.h"

#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::mcp;
using orvane::testing::BrokenRegistry;
using orvane::testing::eventually;
using orvane::testing::McpTestHome;

orvane::db::McpServerSettings npx_row(const std::string& package)
{
    return {.name = "", .transport = "stdio", .command = "npx", .args = orvane::json::array({"-y", package}).dump()};
}

class PackageInstalls : public testing::Test {
protected:
    McpTestHome home;
    McpRegistry registry;

    ~PackageInstalls() override { ::unsetenv("ORVANE_NPM_REGISTRY_URL"); }

    std::string startup_log() const
    {
        std::stringstream text;
        text << std::ifstream(home.home.app_data() / "mcp_startup.log").rdbuf();
        return text.str();
    }

    // How often npm was run for `package`.
    std::size_t npm_runs(const std::string& package) const
    {
        const std::string log = startup_log();
        const std::string line = "[npm] install " + package + " registry=";
        std::size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    }

    std::chrono::steady_clock::duration refresh()
    {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.wait = 60s}));
        return std::chrono::steady_clock::now() - started;
    }
};

// The registry of the `npm_registry_url` setting refuses: the server's error names it, npx is not
// tried, and neither the user's refresh nor a call runs npm again within the pause; the user's own
// start, a changed row and the end of the pause do.
TEST_F(PackageInstalls, ARefusingRegistryIsNamedAndNotAskedAgainAtEveryContact)
{
    const orvane::testing::RefusingRegistry refusing;
    ASSERT_TRUE(orvane::db::write_setting(home.database, "npm_registry_url", refusing.url()));
    const std::string package = "@orvane-test/refused";
    home.add("refused", npx_row(package));
    std::string origin = refusing.url();
    origin.pop_back();

    const auto first = refresh();
    const auto error = registry.errors().at("refused");
    EXPECT_TRUE(error.starts_with("安装 " + package + " 失败: 无法连接 npm 仓库 " + origin + ": ")) << error;
    EXPECT_EQ(npm_install_failure(package, refusing.url()), error);
    EXPECT_EQ(startup_log().find("FALLBACK npx refused"), std::string::npos) << "npx was tried instead";
    EXPECT_EQ(npm_runs(package), 1u);

    // Within the pause: the refresh is answered at once, and a call says the same.
    EXPECT_LT(refresh(), first);
    EXPECT_EQ(registry.errors().at("refused"), error);
    auto called = call_mcp_tool(home.database, "mcp__refused__t", orvane::json::object());
    ASSERT_FALSE(called);
    EXPECT_EQ(called.error().text, error);
    EXPECT_EQ(npm_runs(package), 1u);

    // The user's start installs again at once, and fails the same way without starting anything.
    auto started = launch_mcp_server_process("refused", "npx", {"-y", package},
                                             {.registry = refusing.url(), .retry = InstallRetry::Now});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text.starts_with("安装 " + package + " 失败: ")) << started.error().text;
    EXPECT_EQ(npm_runs(package), 2u);

    // A changed row is installed again at once.
    forget_npm_install_failure(package);
    (void)refresh();
    EXPECT_EQ(npm_runs(package), 3u);

    // After its pause (and the server's own), a contact runs npm again, aside.
    EXPECT_TRUE(eventually(30s, [&] {
        (void)refresh();
        return npm_runs(package) == 4u;
    }));
    EXPECT_EQ(npm_runs(package), 4u);
    EXPECT_TRUE(eventually(30s, [&] {
        return orvane::testing::npm_installs_of(package).empty() && McpConnectionPool::shared().makings().empty();
    }));
}

// A package whose own install script fails, as a blocked browser download does: npm runs once
// however many chat rounds want its server, and the failure, with the script's error line in the
// user's words, is there at once for the dialog's refresh, which runs no npm either; the user's own
// start installs again.
TEST_F(PackageInstalls, AFailingInstallScriptIsRunOnceAcrossChatRounds)
{
    const std::string package = "@orvane-test/script-fails";
    const BrokenRegistry serving(BrokenRegistry::Tarball::ScriptFails, package);
    ::setenv("ORVANE_NPM_REGISTRY_URL", serving.url().c_str(), 1);
    home.add("pup", npx_row(package));
    for (int round = 0; round < 10; ++round) {
        // As the chat asks: a server that must be installed is contacted aside, not awaited.
        EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.wait = 2s, .slow = SlowServers::ContactedAside}));
        if (round == 0)
            ASSERT_TRUE(eventually(90s, [&] { return npm_install_failure(package, serving.url()).has_value(); }));
        else
            std::this_thread::sleep_for(400ms);
    }
    EXPECT_EQ(npm_runs(package), 1u);
    const auto failure = npm_install_failure(package, serving.url()).value_or("");
    EXPECT_TRUE(failure.starts_with("安装 " + package + " 失败: 包的安装脚本出错: Error: Failed to download the browser"))
        << failure;

    EXPECT_LT(refresh(), 5s);
    EXPECT_EQ(npm_runs(package), 1u);
    EXPECT_EQ(registry.errors().at("pup"), failure);

    auto started = launch_mcp_server_process("pup", "npx", {"-y", package},
                                             {.registry = serving.url(), .retry = InstallRetry::Now});
    ASSERT_FALSE(started);
    EXPECT_EQ(npm_runs(package), 2u);
}

// A tarball cut off: the failure is npm's, in the user's words, and nothing is left installed.
TEST_F(PackageInstalls, ACutTarballFailsTheInstallationAndLeavesNothing)
{
    const std::string package = "@orvane-test/cut";
    const BrokenRegistry cutting(BrokenRegistry::Tarball::Cut, package);
    ::setenv("ORVANE_NPM_REGISTRY_URL", cutting.url().c_str(), 1);
    home.add("cut", npx_row(package));
    (void)refresh();
    const auto error = registry.errors().at("cut");
    EXPECT_TRUE(error.starts_with("安装 " + package + " 失败: ")) << error;
    EXPECT_FALSE(installed_package_dir(package));
    EXPECT_FALSE(fs::exists(mcp_npm_prefix() / "lib/node_modules" / package));
    EXPECT_FALSE(fs::exists(mcp_npm_prefix() / ".staging/@orvane-test+cut"));
    EXPECT_EQ(startup_log().find("FALLBACK npx cut"), std::string::npos);
}

// npm killed while it unpacks (it has written package.json and waits for the rest): nothing of it
// counts as installed, so the next start installs the package again.
TEST_F(PackageInstalls, AnInstallationKilledHalfWayLeavesNoPackageBehind)
{
    const std::string package = "@orvane-test/stalled";
    const BrokenRegistry stalling(BrokenRegistry::Tarball::Stalled, package);
    auto installing = std::async(std::launch::async, [&] { return ensure_npm_package(package, {.registry = stalling.url()}); });
    const auto half_written = [&] {
        std::error_code error;
        for (fs::recursive_directory_iterator it(mcp_npm_prefix(), error), end; !error && it != end; it.increment(error))
            if (it->path().filename() == "package.json" && it->path().parent_path().filename() == "stalled")
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(60s, half_written)) << "npm never began to unpack";
    std::vector<pid_t> npm;
    ASSERT_TRUE(eventually(10s, [&] {
        npm = orvane::testing::npm_installs_of(package);
        return !npm.empty();
    }));
    for (const pid_t pid : npm)
        ::kill(pid, SIGKILL);
    const auto outcome = installing.get();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text.starts_with("安装 " + package + " 失败: ")) << outcome.error().text;
    EXPECT_FALSE(installed_package_dir(package));
    EXPECT_FALSE(fs::exists(mcp_npm_prefix() / "lib/node_modules" / package / "package.json"));
    orvane::db::McpServer row;
    row.id = "stalled";
    row.transport = "stdio";
    row.command = "npx";
    row.args = orvane::json::array({"-y", package}).dump();
    EXPECT_EQ(package_to_install(row), package);
}

}  // namespace
