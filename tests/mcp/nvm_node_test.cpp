// Servers of a user whose only Node.js is nvm's, started with a PATH that holds no node: each start
// of node or npx by name runs that Node, with its folder first on the server's PATH.
#include "mcp/discovery.h"
#include "mcp/registry.h"
#include "mcp/server_process.h"
#include "mcp_test_home.h"
#include "tools/tool_fixture.h"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace orvane::mcp;
using orvane::testing::McpTestHome;
using orvane::testing::ScopedVariable;

// The PATH entry of process `pid`'s environment; none without one.
std::optional<std::string> path_of_process(std::uint32_t pid)
{
    std::ifstream file(fmt::format("/proc/{}/environ", pid));
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.find('\0', at);
        const std::string entry = all.substr(at, end - at);
        if (entry.starts_with("PATH="))
            return entry.substr(5);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

class NvmOnlyNode : public testing::Test {
protected:
    NvmOnlyNode()
    {
        orvane::testing::write_nvm_node(node_prefix, std::getenv("PATH"));
        // A desktop session's PATH less its Node: the shell npm runs its scripts with, no node.
        fs::create_directories(home.home.root() / "no-node");
        fs::create_symlink("/bin/sh", home.home.root() / "no-node/sh");
    }

    McpTestHome home;
    fs::path node_prefix = home.home.home() / ".nvm/versions/node/v20.20.2";
    // Set last, so the fixture above was laid out with the machine's own PATH.
    std::optional<ScopedVariable> desktop_path;
    void without_node_on_path() { desktop_path.emplace("PATH", (home.home.root() / "no-node").string()); }
};

// The scripted server by node, the real everything server by npx (run from npm's global folder),
// and a package in a folder of the user's own run by npx itself, whose command asks
// `/usr/bin/env node` for its Node: all answer tools/list.
TEST_F(NvmOnlyNode, ServersStartedThroughNodeAndNpxListTheirTools)
{
    const fs::path package = home.home.root() / "own-server";
    fs::create_directories(package);
    std::ofstream(package / "package.json") << R"({"name": "own-server", "version": "1.0.0", "bin": {"own-server": "server.js"}})";
    orvane::testing::write_file(package / "server.js",
                                "#!/usr/bin/env node\nimport(" + orvane::json(orvane::testing::scripted_server().string()).dump() +
                                    ");\n",
                                0755);
    home.add("script", orvane::testing::scripted("paged"));
    home.add("every", orvane::testing::everything_stdio());
    home.add("folder", {.name = "", .transport = "stdio", .command = "npx",
                        .args = orvane::json::array({"-y", package.string(), "paged"}).dump()});
    // npx has no need of a registry for a folder: none that answers.
    ScopedVariable registry("npm_config_registry", "http://127.0.0.1:9/");
    without_node_on_path();

    McpRegistry found;
    ASSERT_TRUE(collect_mcp_tools(found, home.database, {.per_server = std::chrono::seconds(60)}));
    EXPECT_EQ(found.errors(), (std::map<std::string, std::string>{}));
    const auto tools = found.tools();
    for (const auto& [id, tool] : {std::pair<std::string, std::string>{"script", "alpha"}, {"every", "echo"}, {"folder", "alpha"}}) {
        ASSERT_TRUE(tools.contains(id)) << id;
        std::vector<std::string> names;
        for (const auto& definition : tools.at(id))
            names.push_back(definition["function"]["name"]);
        EXPECT_NE(std::ranges::find(names, "mcp__" + id + "__" + tool), names.end()) << id;
    }
}

// A server the user starts runs on the same Node, its folder first on the server's PATH; a path
// the user wrote is started as written.
TEST_F(NvmOnlyNode, AStartedServerRunsOnThatNodeAndAWrittenPathStaysAsWritten)
{
    without_node_on_path();
    auto started = launch_mcp_server_process("nvm-script", "node", {orvane::testing::scripted_server().string(), "paged"}, {});
    ASSERT_TRUE(started) << started.error().text;
    const auto path = path_of_process(started->pid);
    EXPECT_TRUE(kill_process_by_pid("nvm-script", started->pid));
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with((node_prefix / "bin").string() + ":")) << *path;

    // The user's own "node" at a path of theirs, which notes that it ran.
    const fs::path own = home.home.root() / "own/node";
    const fs::path ran = home.home.root() / "own-ran";
    orvane::testing::write_script(own, ": > '" + ran.string() + "'\nexec '" + (node_prefix / "bin/node").string() + "' \"$@\"");
    auto written = launch_mcp_server_process("written", own.string(), {orvane::testing::scripted_server().string(), "paged"}, {});
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_TRUE(kill_process_by_pid("written", written->pid));
    EXPECT_TRUE(fs::exists(ran)) << "the written path was not what ran";
}

}  // namespace
