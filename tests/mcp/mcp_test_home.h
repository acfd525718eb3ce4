// A hermetic home for MCP tests: fresh HOME and XDG folders, the program's database without its
// seeded servers, and the process's npm global folder (through npm_config_prefix) holding the real
// MCP servers from the repository's node_modules, so a server row written as a user writes it
// ("npx -y @modelcontextprotocol/…") resolves without the network.
#pragma once
#include "db/agent/mcp_servers.h"
#include "db/store/database.h"
#include "mcp/connection_pool.h"
#include "support/npm_prefix.h"
#include "support/process_state.h"
#include "support/source_dir.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::testing {

inline std::filesystem::path scripted_server()
{
    return source_dir() / "tests/mcp/scripted_server.mjs";
}

class McpTestHome {
public:
    McpTestHome()
    {
        namespace fs = std::filesystem;
        ::setenv("npm_config_prefix", npm_prefix.c_str(), 1);
        const fs::path scope = npm_prefix / "lib/node_modules/@modelcontextprotocol";
        fs::create_directories(scope);
        for (const char* package : {"server-everything", "server-filesystem"})
            if (!fs::is_symlink(scope / package))
                fs::create_directory_symlink(source_dir() / "node_modules/@modelcontextprotocol" / package, scope / package);
        const auto seeded = db::list_mcp_servers(database).value();
        for (const auto& server : seeded)
            (void)db::remove_mcp_server(database, server.id);
    }
    // The kept connections end with the test, so no server outlives it.
    ~McpTestHome()
    {
        mcp::McpConnectionPool::shared().close_all();
        ::unsetenv("npm_config_prefix");
    }

    void add(const std::string& id, db::McpServerSettings settings)
    {
        if (settings.name.empty())
            settings.name = id;
        (void)db::insert_mcp_server(database, id, settings).value();
    }

    // Before the home, whose TMPDIR ends with it.
    std::filesystem::path npm_prefix = process_npm_prefix();
    TempHome home;
    db::Database database = db::open_app_database().value();
};

// A row that runs the scripted server in `mode`.
inline db::McpServerSettings scripted(const std::string& mode)
{
    return {.name = "", .transport = "stdio", .command = "node", .args = "[\"" + scripted_server().string() + "\", \"" + mode + "\"]"};
}

// The processes of the npm runs installing `package` now (not the registry stand-in that serves
// it). npm rewrites its command line to "npm install {package}" once it is up.
inline std::vector<pid_t> npm_installs_of(const std::string& package)
{
    std::vector<pid_t> found;
    for (auto [pid, line] : process_command_lines()) {
        std::ranges::replace(line, '\0', ' ');
        const bool installs = line.starts_with("npm install ") || line.find(" install ") != std::string::npos;
        if (installs && line.find(" " + package) != std::string::npos && line.find("broken_registry") == std::string::npos &&
            is_running(pid))
            found.push_back(pid);
    }
    return found;
}

inline std::filesystem::path counter_server()
{
    return source_dir() / "tests/mcp/counter_server.mjs";
}

// A row that runs the counting server; it appends its process id to `starts` at each start, and
// what it was told to cancel to `events`, when given.
inline db::McpServerSettings counter(const std::filesystem::path& starts = {}, const std::filesystem::path& events = {})
{
    nlohmann::json env = nlohmann::json::object();
    if (!starts.empty())
        env["MCP_STARTS_FILE"] = starts.string();
    if (!events.empty())
        env["MCP_EVENTS_FILE"] = events.string();
    return {.name = "", .transport = "stdio", .command = "node",
            .args = nlohmann::json::array({counter_server().string()}).dump(), .env = env.dump()};
}

inline db::McpServerSettings everything_stdio()
{
    return {.name = "", .transport = "stdio", .command = "npx -y @modelcontextprotocol/server-everything", .args = R"(["stdio"])"};
}

}  // namespace orvane::testing
