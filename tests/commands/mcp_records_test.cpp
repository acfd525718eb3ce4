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
#include "support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using orvane::json;
using orvane::commands::Context;
namespace db = orvane::db;

// Gives each test its own database, registry and Context, and calls the command functions
// directly, without the frame's decoding. `home` has to be declared before `context`, because
// members are initialised in that order and the Context takes the address of home.database.
class McpRecordCommands : public testing::Test {
protected:
    orvane::testing::McpTestHome home;
    Context context = [this] {
        Context made;
        // The empty deleter only lends the database. It is a member of the fixture, so a normal
        // shared_ptr would delete an object that was never allocated by itself.
        made.db = std::shared_ptr<db::Database>(&home.database, [](db::Database*) {});
        made.mcp = orvane::mcp::new_mcp_registry();
        return made;
    }();

    // Stores the row without starting the server. The arguments are kept as JSON text, hence the
    // dump(), and the server is given the temporary home as its directory.
    void add_files_server(const std::string& id)
    {
        home.add(id, {.name = id, .transport = "stdio", .command = "npx",
                      .args = json::array({"-y", "@modelcontextprotocol/server-filesystem", home.home.root().string()}).dump()});
    }
    // More than a plain read: the tests call it with no server started and rely on it to contact
    // the stored ones, installing their packages if needed.
    std::size_t tool_count()
    {
        return orvane::commands::get_mcp_tools(context, json::object()).value()["count"].get<std::size_t>();
    }
};

// Takes a process as running for as long as its identity can be read.
bool alive(std::uint32_t pid)
{
    return orvane::platform::read_process_identity(static_cast<pid_t>(pid)).has_value();
}

TEST_F(McpRecordCommands, ADeletedServerStopsAndLeavesTheToolCount)
{
    add_files_server("files");
    add_files_server("kept");
    ASSERT_TRUE(orvane::commands::start_mcp_server(context, {{"id", "files"}}));
    // Read before the deletion, because the pid is stored in the row that is about to go.
    const auto pid = db::load_mcp_server(home.database, "files").value().value().pid;
    ASSERT_TRUE(pid);
    const auto both = tool_count();
    ASSERT_GT(both, 0u);

    ASSERT_TRUE(orvane::commands::delete_mcp_server(context, {{"id", "files"}}));
    // Polled, since the process may need a moment to end after the command has returned.
    EXPECT_TRUE(orvane::testing::eventually(5s, [&] { return !alive(*pid); })) << "the deleted server still runs";
    // Both rows run the same package and so offer the same number of tools: if each had 10, the
    // count would fall from 20 to 10.
    EXPECT_EQ(tool_count(), both / 2);
    const auto discovered = orvane::commands::get_discovered_mcp_tools(context, json::object()).value();
    EXPECT_FALSE(discovered["servers"].contains("files"));
    EXPECT_TRUE(discovered["servers"].contains("kept"));
}

TEST_F(McpRecordCommands, AnEditedServerIsListedAgainUnderItsNewSettings)
{
    add_files_server("files");
    // Makes the old command's tools known first; without this the 0 after the edit would prove
    // nothing.
    ASSERT_GT(tool_count(), 0u);
    // The new command does not exist, so a count above 0 afterwards can only come from the old
    // one.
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
    // Holds the same settings as the stored server. The later edit with it changes nothing, which
    // shows that the edit itself, not a new command, ends the pause.
    const json row = {{"id", "pup"}, {"name", "pup"}, {"transport", "stdio"}, {"command", "npx"},
                      {"args", R"(["-y", "@orvane-test/never-there"])"}, {"url", nullptr}, {"env", nullptr},
                      {"headers", nullptr}, {"enabled", true}};
    home.add("pup", {.name = "pup", .transport = "stdio", .command = "npx", .args = row["args"].get<std::string>()});
    // Counts installations by their lines in the startup log, which is read again on each call. A
    // log that does not exist yet copies nothing and gives 0.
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
    // Falls back to an empty string when the server is not listed, so the next check fails with
    // the whole answer printed.
    const std::string reason = discovered["install_failed"].value("pup", "");
    EXPECT_TRUE(reason.starts_with("安装 @orvane-test/never-there 失败: 无法连接 npm 仓库 ")) << discovered.dump();
    EXPECT_EQ(discovered["total"], 0);
    (void)tool_count();
    // The counts and the reading above refreshed the tools more than once, yet npm ran a single
    // time.
    EXPECT_EQ(npm_runs(), 1u) << "the refresh ran npm again within the pause";

    auto started = orvane::commands::start_mcp_server(context, {{"id", "pup"}});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text.starts_with("启动失败: 安装 @orvane-test/never-there 失败: ")) << started.error().text;
    // The user's start does not wait for the pause to end, so the count goes from 1 to 2.
    EXPECT_EQ(npm_runs(), 2u);

    ASSERT_TRUE(orvane::commands::update_mcp_server(context, row));
    (void)tool_count();
    // The edit does not have to run npm itself; the refresh after it makes the third run.
    EXPECT_EQ(npm_runs(), 3u);
    ::unsetenv("ORVANE_NPM_REGISTRY_URL");
}

// A database copied from another install: the env and headers sealed there do not open here. The
// page gets them as absent with a note, never the sealed text; a sync writes those servers without
// them and says so; an edit that leaves them out keeps them stored, and a new value replaces them.
struct SealedElsewhere {
    const char* id;
    // True whenever the page gets null, also for a value that was never stored. `gh` has no
    // headers at all, so only its note tells that the env was lost.
    bool env_absent;
    bool headers_absent;
    const char* note;  // null: none
};

TEST(McpSealedElsewhere, ValuesThatDoNotOpenReadAsAbsentWithANoteAndTheSyncSaysSo)
{
    namespace fs = std::filesystem;
    // open_app_database takes no path, so the home in force decides which database opens: this one
    // in the block below, `here` afterwards.
    orvane::testing::TempHome first;
    {
        // The block closes the database before its file is copied, so the copy does not depend on
        // an open connection.
        auto database = db::open_app_database().value();
        ASSERT_TRUE(db::insert_mcp_server(database, "gh", {.name = "GitHub", .transport = "stdio", .command = "npx",
                                                           .env = R"({"GITHUB_TOKEN":"ghp_elsewhere_1"})"}));
        ASSERT_TRUE(db::insert_mcp_server(database, "web", {.name = "Web", .transport = "http",
                                                            .url = "http://127.0.0.1:9/mcp",
                                                            .headers = R"({"Authorization":"Bearer elsewhere_2"})"}));
        ASSERT_TRUE(db::insert_mcp_server(database, "both", {.name = "Both", .transport = "stdio", .command = "npx",
                                                             .env = R"({"K":"elsewhere_3"})",
                                                             .headers = R"({"X":"elsewhere_4"})"}));
        // The control row: its env must still read here, without a note.
        ASSERT_TRUE(db::insert_mcp_server(database, "plain", {.name = "Plain", .transport = "stdio",
                                                              .command = "npx", .env = R"({"KEY":""})"}));
    }
    orvane::testing::TempHome here;  // its own install secret
    fs::create_directories(here.app_data());
    // Only the database moves. The secret its values were sealed with stays behind in the first
    // home.
    fs::copy_file(first.app_data() / "tarnwell.db", here.app_data() / "tarnwell.db");
    auto database = db::open_app_database().value();
    Context context;
    context.db = std::shared_ptr<db::Database>(&database, [](db::Database*) {});
    // Links the four servers to codex, the tool whose configuration is synced below.
    for (const char* id : {"gh", "web", "both", "plain"})
        ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, id, "codex", db::Enabled::Yes));

    const json listed = orvane::commands::get_mcp_servers(context, json::object()).value();
    // Searches the whole answer for the mark of sealed text, so it cannot slip out under another
    // field either.
    EXPECT_EQ(listed.dump().find("enc:"), std::string::npos) << listed.dump();
    const auto row = [&](std::string_view id) {
        for (const auto& server : listed)
            if (server["id"] == id)
                return server;
        return json();
    };
    const SealedElsewhere cases[] = {{"gh", true, true, "env"},
                                     {"web", true, true, "headers"},
                                     {"both", true, true, "env 和 headers"},
                                     {"plain", false, true, nullptr}};
    for (const auto& expected : cases) {
        const json server = row(expected.id);
        EXPECT_EQ(server["env"].is_null(), expected.env_absent) << expected.id;
        EXPECT_EQ(server["headers"].is_null(), expected.headers_absent) << expected.id;
        // With nothing to report, the field must still be there and hold null, not be left out.
        if (expected.note)
            EXPECT_EQ(server["sealed_note"], db::sealed_server_note(expected.note)) << expected.id;
        else
            EXPECT_TRUE(server.contains("sealed_note") && server["sealed_note"].is_null()) << expected.id;
    }

    const json answer = orvane::commands::sync_mcp_config(context, {{"toolId", "codex"}}).value();
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    const std::string said = answer.get<std::string>();
    for (const char* name : {"「GitHub」", "「Web」", "「Both」"})
        EXPECT_NE(said.find(name), std::string::npos) << said;
    EXPECT_EQ(said.find("「Plain」"), std::string::npos) << said;
    std::ifstream file(here.home() / ".codex" / "config.json");
    const json written = json::parse(file);
    const json& entries = written.at("mcpServers");
    // The key is left out altogether, not written as null.
    EXPECT_FALSE(entries.at("gh").contains("env"));
    EXPECT_FALSE(entries.at("web").contains("headers"));
    EXPECT_EQ(entries.at("plain").at("env"), json::parse(R"({"KEY":""})"));
    EXPECT_EQ(written.dump().find("enc:"), std::string::npos);

    // The edit of a server with nothing in its env keeps the sealed one; a new env replaces it.
    const auto edit = [&](const json& env) {
        return orvane::commands::update_mcp_server(
            context, {{"id", "gh"}, {"name", "GitHub"}, {"transport", "stdio"}, {"command", "npx"}, {"args", nullptr},
                      {"url", nullptr}, {"env", env}, {"headers", nullptr}, {"enabled", true}});
    };
    ASSERT_TRUE(edit(nullptr));
    // The note is still there, so the sealed env is too: had the null cleared it, nothing would be
    // left that fails to open.
    EXPECT_EQ(db::load_mcp_server(database, "gh").value().value().sealed_note, db::sealed_server_note("env"));
    ASSERT_TRUE(edit(R"({"GITHUB_TOKEN":"ghp_here"})"));
    const auto edited = db::load_mcp_server(database, "gh").value().value();
    EXPECT_EQ(edited.env, R"({"GITHUB_TOKEN":"ghp_here"})");
    // The new env was sealed in this home, so it opens and the note goes away.
    EXPECT_EQ(edited.sealed_note, std::nullopt);
}

}  // namespace
