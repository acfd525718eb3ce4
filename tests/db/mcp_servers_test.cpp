/*
 * Tests the stored MCP servers, their links to tools and the topology built from both. The fixture
 * opens the application database in a temporary home and removes the seeded servers; the tests
 * then act through the db functions and use a raw SQL connection to see stored values, set time
 * stamps or plant rows. Tokens in env and headers are sealed in the table and plain to readers, so
 * those checks compare both views. Several tests turn on the difference between a missing row,
 * which is a success with an empty answer, and a row that cannot be read, which is an error.
 */
#include "db/agent/mcp_servers.h"

#include "core/json.h"
#include "db/store/database.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;
using orvane::json;
using orvane::ordered_json;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// Returns the keys in the order the object holds them. An ordered_json keeps the order of
// insertion and a json sorts by name, so the expected lists follow the fields of a server but the
// alphabet for the topology.
std::vector<std::string> keys_of(const auto& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Keeps the order of the list, so comparing the ids checks the sorting as well as the contents.
std::vector<std::string> ids_of(const std::vector<db::McpServer>& servers)
{
    std::vector<std::string> ids;
    for (const auto& server : servers)
        ids.push_back(server.id);
    return ids;
}

class McpServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seeded servers would only crowd the lists under test.
        sql.exec("DELETE FROM mcp_servers");
    }
    // Settings with command and args filled and url, env and headers unset. The space inside args
    // is deliberate test data: it would vanish if the text were parsed and written again.
    db::McpServerSettings stdio(std::string name) const
    {
        return {.name = std::move(name), .transport = "stdio", .command = "npx", .args = R"(["-y", "pkg"])"};
    }

    // The home comes first, then the database that creates the file in it, then the raw connection
    // to that file; another order would open the wrong or a missing file.
    TempHome home;
    db::Database database = db::open_app_database().value();
    RawSql sql{home.app_data() / "tarnwell.db"};
};

TEST_F(McpServers, AddStoresTextsAsGivenWithDefaultsAndReadsBackInFieldOrder)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "bare", {.name = "Bare", .transport = "stdio"}));
    ASSERT_TRUE(db::insert_mcp_server(database, "full", stdio("Full")));

    // The first value() unwraps the result of the query and the second the optional row, since a
    // server that does not exist is not an error.
    const ordered_json bare = db::load_mcp_server(database, "bare").value().value();
    EXPECT_EQ(keys_of(bare), (std::vector<std::string>{"id", "name", "transport", "command", "args", "url", "env",
                                                       "headers", "enabled", "pid", "running", "created_at",
                                                       "updated_at", "sealed_note"}));
    // Unset texts appear as null and are not left out, so a reader of the JSON finds the same keys
    // for each server.
    for (const char* key : {"command", "args", "url", "env", "headers", "pid", "sealed_note"})
        EXPECT_TRUE(bare[key].is_null()) << key;
    EXPECT_EQ(bare["enabled"], true);
    EXPECT_EQ(bare["running"], false);
    // Looks at the table itself, because a null in the JSON would not tell a stored NULL from an
    // empty text turned into nothing on reading.
    EXPECT_EQ(sql.scalar("SELECT count(*) FROM mcp_servers WHERE id='bare' AND args IS NULL AND pid IS NULL"), "1");

    const auto full = db::load_mcp_server(database, "full").value().value();
    EXPECT_EQ(full.args, R"(["-y", "pkg"])");  // the space after the comma survives
    EXPECT_EQ(db::load_mcp_server(database, "nope").value(), std::nullopt);
}

// A server's env and headers hold its tokens: at rest they are sealed as provider keys are, and
// every reader gets the plain text. Rows stored in plain before are sealed at the next opening; a
// copy of the database in another install reads them as absent, with a note saying so.
TEST_F(McpServers, EnvAndHeadersAreSealedAtRestAndReadInPlain)
{
    const std::string env = R"({"GITHUB_TOKEN":"ghp_secret_0123456789"})";
    const std::string headers = R"({"Authorization":"Bearer tok_0123456789"})";
    auto settings = stdio("GitHub");
    settings.env = env;
    settings.headers = headers;
    ASSERT_TRUE(db::insert_mcp_server(database, "github", settings));
    ASSERT_TRUE(db::insert_mcp_server(database, "empty", {.name = "Empty", .transport = "stdio", .env = "{}"}));
    // Reads a column as it lies in the table, past the unsealing that the db functions do. A
    // column name cannot be a bound parameter, so it is put into the statement text.
    const auto stored = [&](const char* id, const char* column) {
        return sql.scalar(fmt::format("SELECT COALESCE({}, '<null>') FROM mcp_servers WHERE id = '{}'", column, id));
    };
    for (const char* column : {"env", "headers"}) {
        EXPECT_TRUE(stored("github", column).starts_with("enc:")) << column;
        // Both secrets end in the same digits, so one search shows that no readable part of either
        // is left in the stored text.
        EXPECT_EQ(stored("github", column).find("0123456789"), std::string::npos) << column;
    }
    // An empty object is stored as it is, without being sealed.
    EXPECT_EQ(stored("empty", "env"), "{}");
    const auto loaded = db::load_mcp_server(database, "github").value().value();
    EXPECT_EQ(loaded.env, env);
    EXPECT_EQ(loaded.headers, headers);
    EXPECT_EQ(db::list_mcp_servers(database).value().at(0).env, env);
    // Changing a server must seal the new value just as adding one does, or the token would lie in
    // plain after the first edit.
    settings.env = R"({"GITHUB_TOKEN":"ghp_new"})";
    ASSERT_TRUE(db::modify_mcp_server(database, "github", settings, db::Enabled::Yes));
    EXPECT_TRUE(stored("github", "env").starts_with("enc:"));
    EXPECT_EQ(db::load_mcp_server(database, "github").value().value().env, settings.env);

    // A row as an earlier release left it, in plain: sealed when the database opens.
    sql.exec(R"(INSERT INTO mcp_servers (id, name, transport, env, headers) VALUES ('old', 'Old', 'stdio',
                '{"TOKEN":"plain_0123456789"}', '{"X-Key":"plain_0123456789"}'))");
    {
        // Opening again also brings back the seeded servers that SetUp removed. The checks from
        // here on look rows up by id, so the extra rows do not matter.
        auto reopened = db::open_app_database().value();
        for (const char* column : {"env", "headers"})
            EXPECT_TRUE(stored("old", column).starts_with("enc:")) << column;
        EXPECT_EQ(db::load_mcp_server(reopened, "old").value().value().env, R"({"TOKEN":"plain_0123456789"})");
    }

    TempHome other;  // another install: its own secret
    // From here on the application's folder is the one in the new home, so open_app_database opens
    // the copied file and seals with that home's own secret.
    std::filesystem::create_directories(other.app_data());
    std::filesystem::copy_file(home.app_data() / "tarnwell.db", other.app_data() / "tarnwell.db");
    auto copied = db::open_app_database().value();
    // Loading still succeeds for a row sealed under the other secret; only the two sealed columns
    // are lost, and the sealed text is never handed out in their place.
    const auto foreign = db::load_mcp_server(copied, "github").value().value();
    EXPECT_EQ(foreign.env, std::nullopt);
    EXPECT_EQ(foreign.headers, std::nullopt);
    EXPECT_EQ(foreign.sealed_note, db::sealed_server_note("env 和 headers"));
}

TEST_F(McpServers, AddingAStoredIdFailsAndKeepsTheFirstRow)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "one", stdio("First")));
    // The message gives the id and the name of the server already stored, "First", and not the
    // name of the refused one.
    const auto second = db::insert_mcp_server(database, "one", stdio("Second"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "添加 MCP 服务器失败: 已有同一 ID（one）的服务器「First」");
    EXPECT_EQ(db::load_mcp_server(database, "one").value()->name, "First");
}

TEST_F(McpServers, ModifyRewritesEditedColumnsAndKeepsCreationAndProcess)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "one", stdio("One")));
    ASSERT_TRUE(db::set_mcp_server_process(database, "one", 4321, db::Running::Yes));
    // Both stamps are moved to the past. Otherwise a change within the same second could leave
    // updated_at looking untouched, and a rewritten created_at could go unnoticed.
    sql.exec("UPDATE mcp_servers SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

    // Command and args are not given here and end as unset: a change replaces the edited columns
    // as a whole and does not merge with the old ones. The process id, the running flag and the
    // creation time lie outside that set.
    ASSERT_TRUE(db::modify_mcp_server(database, "one", {.name = "Renamed", .transport = "sse", .url = "http://x"},
                                      db::Enabled::No));
    const auto server = db::load_mcp_server(database, "one").value().value();
    EXPECT_EQ(server.name, "Renamed");
    EXPECT_EQ(server.transport, "sse");
    EXPECT_EQ(server.command, std::nullopt);
    EXPECT_EQ(server.args, std::nullopt);
    EXPECT_EQ(server.url, "http://x");
    EXPECT_FALSE(server.enabled);
    EXPECT_EQ(server.pid, 4321u);
    EXPECT_TRUE(server.running);
    EXPECT_EQ(server.created_at, "2020-01-01 00:00:00");
    EXPECT_NE(server.updated_at, "2020-01-01 00:00:00");

    // Changing an unknown id succeeds without inserting anything, so the count stays at 1.
    ASSERT_TRUE(db::modify_mcp_server(database, "ghost", stdio("Ghost"), db::Enabled::Yes));
    EXPECT_EQ(sql.scalar("SELECT count(*) FROM mcp_servers"), "1");
}

TEST_F(McpServers, StopAndStopAllLeaveTheirTwoFormsOfNoProcess)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "a", stdio("A")));
    ASSERT_TRUE(db::insert_mcp_server(database, "b", stdio("B")));
    // Setting process 0 stores the number 0, while clearing stores NULL. Both mean not running,
    // but in the JSON the first gives 0 and the second null.
    ASSERT_TRUE(db::set_mcp_server_process(database, "a", 0, db::Running::No));
    ASSERT_TRUE(db::clear_mcp_server_process(database, "b"));
    const ordered_json a = db::load_mcp_server(database, "a").value().value();
    const ordered_json b = db::load_mcp_server(database, "b").value().value();
    EXPECT_EQ(a["pid"], 0);
    EXPECT_EQ(a["running"], false);
    EXPECT_TRUE(b["pid"].is_null());
    EXPECT_EQ(b["running"], false);
}

TEST_F(McpServers, RowsThatCannotBeReadFailTheListsAndNonZeroFlagsAreTrue)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "a", stdio("A")));
    // Any non-zero flag reads as true here, and args that are not JSON come back as the plain text
    // they are, since reading does not parse them.
    sql.exec("UPDATE mcp_servers SET enabled = 7, running = 2, args = 'npx -y pkg'");
    const auto server = db::load_mcp_server(database, "a").value().value();
    EXPECT_TRUE(server.enabled);
    EXPECT_TRUE(server.running);
    EXPECT_EQ(server.args, "npx -y pkg");

    // The process id is an unsigned 32-bit number. A stored -1 does not fit and fails both the
    // list and the single load, whereas 4294967295, the largest such number, is still read.
    sql.exec("UPDATE mcp_servers SET pid = -1");
    EXPECT_FALSE(db::list_mcp_servers(database));
    EXPECT_FALSE(db::load_mcp_server(database, "a"));
    sql.exec("UPDATE mcp_servers SET pid = 4294967295");
    EXPECT_EQ(db::load_mcp_server(database, "a").value()->pid, 4294967295u);
}

TEST_F(McpServers, ListIsOldestFirst)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "new", stdio("New")));
    ASSERT_TRUE(db::insert_mcp_server(database, "old", stdio("Old")));
    // The server "old" was added last, so the order of insertion alone would give the wrong
    // answer; the earlier stamp has to put it first.
    sql.exec("UPDATE mcp_servers SET created_at = '2001-01-01 00:00:00' WHERE id = 'old'");
    EXPECT_EQ(ids_of(db::list_mcp_servers(database).value()), (std::vector<std::string>{"old", "new"}));
}

TEST_F(McpServers, LinksToggleInPlaceAndOnlyEnabledPairsReachTheTool)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "on", stdio("On")));
    ASSERT_TRUE(db::insert_mcp_server(database, "off", stdio("Off")));
    ASSERT_TRUE(db::insert_mcp_server(database, "disabled", stdio("Disabled")));
    ASSERT_TRUE(db::modify_mcp_server(database, "disabled", stdio("Disabled"), db::Enabled::No));
    // Three servers cover the cases: "on" is enabled with an enabled link, "off" is enabled but
    // its link is switched off, and "disabled" has an enabled link but is itself off. Only the
    // first reaches the tool.
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "on", "codex", db::Enabled::Yes));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "off", "codex", db::Enabled::Yes));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "off", "codex", db::Enabled::No));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "disabled", "codex", db::Enabled::Yes));

    const auto links = db::list_mcp_server_tool_links(database, "off").value();
    // Linking the same pair twice leaves one row with the later flag, so setting a link again
    // changes it instead of adding another.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_FALSE(links[0].enabled);
    EXPECT_EQ(keys_of(ordered_json(links[0])), (std::vector<std::string>{"mcp_server_id", "tool_id", "enabled"}));
    EXPECT_EQ(ids_of(db::list_tool_mcp_servers(database, "codex").value()), (std::vector<std::string>{"on"}));
    EXPECT_TRUE(db::list_tool_mcp_servers(database, "opencode").value().empty());
    EXPECT_TRUE(db::list_mcp_server_tool_links(database, "ghost").value().empty());
}

// A pair in which exactly one side does not exist. The name becomes part of the test's name, where
// GoogleTest allows only letters, digits and underscores.
struct LinkRefusal {
    const char* name;
    const char* server;
    const char* tool;
};
// Takes the database and helpers from the McpServers fixture and adds the parameter, so SetUp
// still empties the server table before each case.
class McpServerLinkRefusal : public McpServers, public ::testing::WithParamInterface<LinkRefusal> {};

TEST_P(McpServerLinkRefusal, UnknownServerOrToolFailsOnTheForeignKey)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "on", stdio("On")));
    // SQLite by default enforces foreign keys only on connections that switch them on, so the
    // refusal also shows that the program's connection does.
    const auto outcome = db::upsert_mcp_server_tool_link(database, GetParam().server, GetParam().tool, db::Enabled::Yes);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "设置 MCP 服务器关联失败: FOREIGN KEY constraint failed");
    EXPECT_EQ(sql.scalar("SELECT count(*) FROM mcp_server_tools"), "0");
}
INSTANTIATE_TEST_SUITE_P(Links, McpServerLinkRefusal,
                         ::testing::Values(LinkRefusal{"unknown_tool", "on", "no-such-tool"},
                                         LinkRefusal{"unknown_server", "ghost", "codex"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(McpServers, RemoveTakesTheLinksAlongOrNothingAtAll)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "a", stdio("A")));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "a", "codex", db::Enabled::Yes));
    // Removing an unknown id is a success, so calling remove twice for one server does no harm.
    ASSERT_TRUE(db::remove_mcp_server(database, "ghost"));
    ASSERT_TRUE(db::remove_mcp_server(database, "a"));
    EXPECT_EQ(db::load_mcp_server(database, "a").value(), std::nullopt);
    EXPECT_TRUE(db::list_mcp_server_tool_links(database, "a").value().empty());

    // A refused server delete rolls the links' delete back.
    ASSERT_TRUE(db::insert_mcp_server(database, "b", stdio("B")));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "b", "codex", db::Enabled::Yes));
    // RAISE(ABORT) undoes only the statement that fired the trigger, here the delete of the
    // server. The links' delete is a separate statement, so the link still found below proves that
    // the whole transaction was rolled back.
    sql.exec("CREATE TRIGGER keep_b BEFORE DELETE ON mcp_servers WHEN OLD.id = 'b' BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const auto refused = db::remove_mcp_server(database, "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "删除 MCP 服务器失败: kept");
    EXPECT_EQ(db::list_mcp_server_tool_links(database, "b").value().size(), 1u);
}

TEST_F(McpServers, TopologyShowsEveryLinkUnderItsServerAndOnlyEnabledOnesAsConnections)
{
    ASSERT_TRUE(db::insert_mcp_server(database, "on", stdio("On")));
    ASSERT_TRUE(db::insert_mcp_server(database, "off", stdio("Off")));
    ASSERT_TRUE(db::insert_mcp_server(database, "disabled", stdio("Disabled")));
    ASSERT_TRUE(db::modify_mcp_server(database, "disabled", stdio("Disabled"), db::Enabled::No));
    // SetUp emptied the table, so the rowids run from 1 to 3 and the stamps become 2001-01-01 to
    // 2001-01-03. This fixes the order on which the checks of servers[1] and servers[2] depend.
    sql.exec("UPDATE mcp_servers SET created_at = '2001-01-0' || rowid || ' 00:00:00'");
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "on", "codex", db::Enabled::Yes));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "off", "opencode", db::Enabled::No));
    ASSERT_TRUE(db::upsert_mcp_server_tool_link(database, "disabled", "openclaw", db::Enabled::Yes));

    const json topology = db::build_mcp_topology(database).value();
    const ordered_json answered = topology;
    EXPECT_EQ(keys_of(answered), (std::vector<std::string>{"connections", "servers", "tools"}));
    // Each connection is a pair of server id and tool id. Only the link's own flag decides: the
    // link of "disabled" is on and counts although its server is off, while the link of "off" is
    // missing here.
    EXPECT_EQ(topology["connections"], json::parse(R"([["on","codex"],["disabled","openclaw"]])"));

    const auto& servers = topology["servers"];
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(keys_of(ordered_json(servers[0])),
              (std::vector<std::string>{"enabled", "id", "name", "tool_ids", "transport"}));
    EXPECT_EQ(servers[1]["id"], "off");
    // The switched-off link is still listed under its server, with its flag, so a reader can show
    // it and turn it on again.
    EXPECT_EQ(servers[1]["tool_ids"], json::parse(R"([{"enabled":false,"tool_id":"opencode"}])"));
    EXPECT_EQ(servers[2]["enabled"], false);

    // Collected by tool id, so the checks do not depend on the order in which the tools are
    // listed.
    std::map<std::string, bool> has_mcp;
    for (const auto& tool : topology["tools"])
        has_mcp[tool["id"]] = tool["has_mcp"];
    EXPECT_EQ(keys_of(ordered_json(topology["tools"][0])),
              (std::vector<std::string>{"description", "has_mcp", "id", "name"}));
    EXPECT_EQ(has_mcp.size(), 10u);
    EXPECT_TRUE(has_mcp["codex"]);
    EXPECT_TRUE(has_mcp["openclaw"]);  // the server is disabled, the link is not
    // Its only link is switched off, and such a link does not make has_mcp true.
    EXPECT_FALSE(has_mcp["opencode"]);
}

TEST_F(McpServers, TopologyWithNothingConfiguredStillListsEveryTool)
{
    // The tools come from the seeded tool rows and not from the links, so the 10 tools appear even
    // when there is neither a server nor a link.
    const json topology = db::build_mcp_topology(database).value();
    EXPECT_TRUE(topology["servers"].empty());
    EXPECT_TRUE(topology["connections"].empty());
    EXPECT_EQ(topology["tools"].size(), 10u);
    for (const auto& tool : topology["tools"])
        EXPECT_EQ(tool["has_mcp"], false);
}

}  // namespace
