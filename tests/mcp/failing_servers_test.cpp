// MCP servers that misbehave, against the scripted and the counting servers of these tests: a
// server whose loop is stuck is ended after a call times out, a slow one is kept; a call runs at
// most once, and the first answer after a restart says the server's state was lost; the reader
// keeps reading while a large request is written; a server that dies while idle is reaped; a
// second answer to one request is dropped; a disabled or deleted server is never started again.
#include "core/json.h"
#include "core/task_runtime.h"
#include "db/agent/mcp_servers.h"
#include "mcp/connection_pool.h"
#include "mcp/discovery.h"
#include "mcp/registry.h"
#include "mcp/tool_call.h"
#include "mcp_test_home.h"
#include "support/eventually.h"
#include "support/process_state.h"

#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::mcp;
using orvane::json;
using orvane::testing::eventually;
using orvane::testing::is_running;
using orvane::testing::McpTestHome;

std::vector<std::string> lines_of(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<int> recorded_pids(const fs::path& file)
{
    std::vector<int> pids;
    for (const auto& line : lines_of(file))
        pids.push_back(std::stoi(line));
    return pids;
}

// Gone from the process table: ended and reaped, not a zombie waiting for its parent.
bool reaped(int pid)
{
    return !fs::exists("/proc/" + std::to_string(pid));
}

std::string restarted(const std::string& answer)
{
    return std::string(restarted_notice) + "\n" + answer;
}

class FailingServers : public testing::Test {
protected:
    McpTestHome home;
    fs::path starts = home.home.root() / "starts";
    fs::path events = home.home.root() / "events";

    std::string call(const std::string& tool, const json& args = json::object(), McpCallLimits limits = {})
    {
        auto answer = call_mcp_tool(home.database, tool, args, limits);
        return answer ? *answer : "失败: " + answer.error().text;
    }
};

// A call that timed out on a server whose loop is stuck: the ping after it goes unanswered too, so
// the server is ended and the next call starts it again instead of waiting out the limit once more.
TEST_F(FailingServers, AStuckServerIsEndedAfterATimedOutCallAndStartedAgain)
{
    const fs::path marker = home.home.root() / "stuck-once";
    home.add("stuck", {.name = "", .transport = "stdio", .command = "node",
                       .args = json::array({orvane::testing::scripted_server().string(), "stuck-once", marker.string()}).dump()});
    const McpCallLimits quick{.initialize = 20s, .call = 2s, .ping = 1s};
    EXPECT_EQ(call("mcp__stuck__echo", {{"n", 1}}, quick), "失败: MCP 工具 'echo' 调用超时(2s)");
    EXPECT_TRUE(eventually(10s, [&] { return orvane::testing::running_with_argument(marker.string()).empty(); }))
        << "the stuck server still runs";
    EXPECT_EQ(call("mcp__stuck__echo", {{"n", 2}}, quick), restarted(R"(echo {"n":2})"));
}

// A tool that is only slow: the server answers the ping, keeps its process and its state, and is
// told the call was given up.
TEST_F(FailingServers, ASlowToolOnALiveServerKeepsItsConnection)
{
    home.add("c", orvane::testing::counter(starts, events));
    EXPECT_EQ(call("mcp__c__count"), "1");
    EXPECT_EQ(call("mcp__c__sleep", {{"ms", 4000}}, {.initialize = 20s, .call = 1s}), "失败: MCP 工具 'sleep' 调用超时(1s)");
    EXPECT_EQ(call("mcp__c__count"), "2");
    EXPECT_EQ(recorded_pids(starts).size(), 1u);
    EXPECT_TRUE(eventually(5s, [&] {
        const auto all = lines_of(events);
        return std::ranges::find(all, "cancelled 3 等待响应超时") != all.end();
    })) << "the server was not told why the call was given up";
}

// A server that read the call and died before it answered: the call is not sent to a new process
// (its side effect would happen twice) but fails; the next answer says the server restarted.
TEST_F(FailingServers, ACallThatReachedAServerThatDiedRunsOnce)
{
    home.add("c", orvane::testing::counter(starts, events));
    EXPECT_EQ(call("mcp__c__count"), "1");
    EXPECT_EQ(call("mcp__c__die"), "失败: MCP 工具 'die' 调用失败: MCP 服务器进程已退出");
    const auto calls = lines_of(events);
    EXPECT_EQ(std::ranges::count(calls, "call die"), 1) << "the call ran twice";
    EXPECT_EQ(call("mcp__c__count"), restarted("1"));
    EXPECT_EQ(call("mcp__c__count"), "2");  // once only
    EXPECT_EQ(recorded_pids(starts).size(), 2u);
}

// A server that dies between calls is reaped when it ends, not at its next call; that call starts
// it again and says so.
TEST_F(FailingServers, AServerThatDiesWhileIdleIsReapedAtOnce)
{
    home.add("c", orvane::testing::counter(starts));
    EXPECT_EQ(call("mcp__c__count"), "1");
    const int first = recorded_pids(starts).at(0);
    ::kill(first, SIGKILL);
    EXPECT_TRUE(eventually(10s, [&] { return reaped(first); })) << "the ended server stays a zombie";
    EXPECT_EQ(call("mcp__c__count"), restarted("1"));
}

// The notice is owed until a call reads it: a server started again that ends (or is replaced)
// before any call reached it passes the notice on to the one started after it, whether a discovery
// or a call that found it ended made it.
TEST_F(FailingServers, TheRestartNoticeIsKeptUntilACallReadsIt)
{
    home.add("c", orvane::testing::counter(starts));
    EXPECT_EQ(call("mcp__c__count"), "1");
    const auto kill_last = [&] {
        const int pid = recorded_pids(starts).back();
        ::kill(pid, SIGKILL);
        return eventually(10s, [&] { return reaped(pid); });
    };
    ASSERT_TRUE(kill_last());
    // A discovery starts it again; it ends before any call.
    McpRegistry registry;
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    ASSERT_EQ(recorded_pids(starts).size(), 2u);
    ASSERT_TRUE(kill_last());
    EXPECT_EQ(call("mcp__c__count"), restarted("1"));
    EXPECT_EQ(call("mcp__c__count"), "2");
}

// While a call writes a request larger than a pipe holds to a server that does not read, the
// server sends a ping and then more output than a pipe holds. The reader queues its reply and
// reads on, so the server's writes end, it reads the request, and both calls are answered. The
// sizes: as seen with a real server, and larger.
TEST_F(FailingServers, TheReaderKeepsReadingWhileALargeRequestIsWritten)
{
    home.add("flood", orvane::testing::scripted("flood"));
    const McpCallLimits limits{.initialize = 20s, .call = 60s};
    EXPECT_EQ(call("mcp__flood__size", {{"text", "x"}}, limits), "size 1");  // the connection is made
    const struct {
        std::size_t argument_bytes;
        int notification_kib;
    } cases[] = {{300'000, 400}, {1u << 20, 512}};
    for (const auto& [argument_bytes, notification_kib] : cases) {
        const fs::path signal = home.home.root() / ("flood-signal-" + std::to_string(argument_bytes));
        auto flooding = std::async(std::launch::async, [&] {
            return call("mcp__flood__flood", {{"signal", signal.string()}, {"kib", notification_kib}}, limits);
        });
        std::this_thread::sleep_for(300ms);  // the server has stopped reading
        auto large = std::async(std::launch::async,
                                [&] { return call("mcp__flood__size", {{"text", std::string(argument_bytes, 'x')}}, limits); });
        std::this_thread::sleep_for(500ms);  // the large request fills the pipe and waits
        std::ofstream(signal) << "";
        EXPECT_EQ(flooding.get(), "flooded") << argument_bytes;
        EXPECT_EQ(large.get(), "size " + std::to_string(argument_bytes));
    }
}

// A request larger than a pipe holds, to a server that has stopped reading: the user's stop ends
// the call within a moment and the server with it (half a request is in its input); a server killed
// in the middle of the write fails it at once, and the request, which it cannot have read whole,
// goes to a new process. The program lives on either way (no SIGPIPE ends it).
TEST_F(FailingServers, AStopOrTheServersEndReachesACallStillWritingItsRequest)
{
    const struct {
        const char* name;
        bool stop;  // else the server is killed
        std::string answer;
    } cases[] = {{"stopped", true, "失败: MCP 工具 'size' 调用已取消"}, {"reader_killed", false, "size 2097152"}};
    for (const auto& c : cases) {
        const fs::path marker = home.home.root() / (std::string("deaf-") + c.name);
        home.add(c.name, {.name = "", .transport = "stdio", .command = "node",
                          .args = json::array({orvane::testing::scripted_server().string(), "deaf-once", marker.string()}).dump()});
        orvane::CancelToken stop;
        std::thread interrupt([&] {
            std::vector<std::pair<pid_t, std::vector<std::string>>> deaf;
            ASSERT_TRUE(eventually(20s, [&] { return !(deaf = orvane::testing::running_with_argument(marker.string())).empty(); }));
            std::this_thread::sleep_for(800ms);  // initialised, and the request fills the pipe
            if (c.stop)
                stop.request();
            else
                ::kill(deaf.front().first, SIGKILL);
        });
        const auto started = std::chrono::steady_clock::now();
        auto answer = call_mcp_tool(home.database, std::string("mcp__") + c.name + "__size",
                                    {{"text", std::string(2u << 20, 'x')}}, {.initialize = 20s, .call = 20s}, &stop);
        const auto took = std::chrono::steady_clock::now() - started;
        interrupt.join();
        EXPECT_EQ(answer ? *answer : "失败: " + answer.error().text, c.answer) << c.name;
        EXPECT_LT(took, 10s) << c.name;
        if (c.stop) {
            EXPECT_TRUE(eventually(5s, [&] { return orvane::testing::running_with_argument(marker.string()).empty(); }))
                << "the server that was written half a request still runs";
        }
    }
}

// A server that closed its standard input while it runs on: the next call's write finds the pipe
// broken, which ends the connection at once instead of waiting out the call's limit, and the call
// goes to a new process.
TEST_F(FailingServers, AServerThatClosedItsInputCostsTheNextCallNoWait)
{
    home.add("c", orvane::testing::counter(starts));
    EXPECT_EQ(call("mcp__c__closeinput"), "closed");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call("mcp__c__count", json::object(), {.initialize = 20s, .call = 30s}), restarted("1"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(recorded_pids(starts).size(), 2u);
}

// Protocol versions: one the client speaks is used, any other refused by name.
TEST_F(FailingServers, AServerOfAnUnknownProtocolVersionIsRefused)
{
    McpRegistry registry;
    for (const auto& [id, version] : {std::pair{"older", "2024-11-05"}, {"future", "2099-01-01"}}) {
        auto row = orvane::testing::counter();
        row.env = json{{"MCP_PROTOCOL_VERSION", version}}.dump();
        home.add(id, row);
    }
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    EXPECT_TRUE(registry.has_tools("older"));
    EXPECT_FALSE(registry.has_tools("future"));
    EXPECT_EQ(registry.errors().at("future"), "初始化失败: MCP 服务器协议版本 2099-01-01 不受支持");
    EXPECT_EQ(call("mcp__future__count"), "失败: MCP 连接失败: MCP 服务器协议版本 2099-01-01 不受支持");
}

TEST_F(FailingServers, TheFirstOfTwoAnswersToOneCallCounts)
{
    home.add("twice", orvane::testing::scripted("twice"));
    EXPECT_EQ(call("mcp__twice__echo"), "first");
    EXPECT_EQ(call("mcp__twice__echo"), "first");
}

// Disabling or deleting a server while one of its calls runs: the call finishes, the process ends
// with it, and nothing starts the server again from the row it had.
TEST_F(FailingServers, ADisabledOrDeletedServerEndsWithItsCallAndIsNotStartedAgain)
{
    auto& pool = McpConnectionPool::shared();
    const std::pair<std::string, std::function<void()>> changes[] = {
        {"disabled",
         [&] {
             ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "disabled", orvane::testing::counter(starts),
                                                       orvane::db::Enabled::No));
             pool.close_if_changed(orvane::db::load_mcp_server(home.database, "disabled").value().value());
         }},
        {"deleted",
         [&] {
             ASSERT_TRUE(orvane::db::remove_mcp_server(home.database, "deleted"));
             pool.close("deleted");
         }},
    };
    for (const auto& [id, change] : changes) {
        fs::remove(starts);
        home.add(id, orvane::testing::counter(starts));
        EXPECT_EQ(call("mcp__" + id + "__count"), "1") << id;
        const int first = recorded_pids(starts).at(0);
        auto sleeping = std::async(std::launch::async, [&] { return call("mcp__" + id + "__sleep", {{"ms", 1500}}); });
        std::this_thread::sleep_for(300ms);
        change();
        EXPECT_EQ(sleeping.get(), "slept 1500") << id;
        EXPECT_TRUE(eventually(5s, [&] { return !is_running(first); })) << id << ": the server outlived its call";
        EXPECT_EQ(recorded_pids(starts).size(), 1u) << id << ": started again from the old row";
        EXPECT_TRUE(call("mcp__" + id + "__count").starts_with("失败: ")) << id;
        EXPECT_EQ(recorded_pids(starts).size(), 1u) << id;
    }
}

// A row read just before the user disabled, deleted or changed it (a call or a discovery that
// read it a moment earlier): its server is not started from what the row was, and the discovery
// records nothing of it; the row as it is now is started.
TEST_F(FailingServers, ARowReadBeforeItChangedIsNotStartedFromWhatItWas)
{
    namespace db = orvane::db;
    auto& pool = McpConnectionPool::shared();
    const fs::path other = home.home.root() / "other-starts";
    const std::pair<std::string, std::function<void(const std::string&)>> changes[] = {
        {"disabled",
         [&](const std::string& id) {
             ASSERT_TRUE(db::modify_mcp_server(home.database, id, orvane::testing::counter(starts), db::Enabled::No));
             pool.close_if_changed(db::load_mcp_server(home.database, id).value().value());
         }},
        {"deleted",
         [&](const std::string& id) {
             ASSERT_TRUE(db::remove_mcp_server(home.database, id));
             pool.close(id);
         }},
        {"changed",
         [&](const std::string& id) {
             ASSERT_TRUE(db::modify_mcp_server(home.database, id, orvane::testing::counter(other), db::Enabled::Yes));
             pool.close_if_changed(db::load_mcp_server(home.database, id).value().value());
         }},
    };
    for (const auto& [id, change] : changes) {
        fs::remove(starts);
        home.add(id, orvane::testing::counter(starts));
        const auto seen = pool.rows_seen();
        const auto row = db::load_mcp_server(home.database, id).value().value();
        change(id);

        const auto acquired = pool.acquire(row, 20s, std::nullopt, nullptr, seen);
        ASSERT_FALSE(acquired) << id;
        EXPECT_EQ(acquired.error().kind, MakeFailure::Kind::Changed) << id;
        McpRegistry registry;
        connect_mcp_server(row, registry, 20s, std::nullopt, seen);
        EXPECT_TRUE(registry.tools().empty()) << id;
        EXPECT_TRUE(registry.errors().empty()) << id;
        EXPECT_FALSE(fs::exists(starts)) << id << ": started from the row it was";
    }
    // The changed row as it stands now is started, once.
    EXPECT_EQ(call("mcp__changed__count"), "1");
    EXPECT_FALSE(fs::exists(starts));
    EXPECT_EQ(recorded_pids(other).size(), 1u);
}

}  // namespace
