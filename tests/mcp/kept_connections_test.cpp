// The kept connections against the counting server: one process per server for the discovery and
// every call, made again when it ended, anew when its row changed, closed when idle or at exit;
// overlapping calls on one connection; the stop of a call; one refresh per server for many callers;
// the pause before a failing server is contacted again.
#include "core/json.h"
#include "core/program_threads.h"
#include "core/task_runtime.h"
#include "db/agent/mcp_servers.h"
#include "mcp/connection_pool.h"
#include "mcp/discovery.h"
#include "mcp/registry.h"
#include "mcp/tool_call.h"
#include "mcp_test_home.h"
#include "support/eventually.h"
#include "support/process_state.h"

#include <algorithm>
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
using orvane::testing::counter;
using orvane::testing::eventually;
using orvane::testing::is_running;
using orvane::testing::McpTestHome;

// The first answer of a server started again after its connection ended.
std::string after_restart(const std::string& answer)
{
    return std::string(restarted_notice) + "\n" + answer;
}

std::vector<int> pids_in(const fs::path& file)
{
    std::vector<int> pids;
    std::ifstream in(file);
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

class KeptConnections : public testing::Test {
protected:
    McpTestHome home;
    McpRegistry registry;
    fs::path starts = home.home.root() / "starts";
    fs::path events = home.home.root() / "events";

    std::string call(const std::string& tool, const json& args = json::object())
    {
        auto answer = call_mcp_tool(home.database, "mcp__c__" + tool, args);
        return answer ? *answer : "失败: " + answer.error().text;
    }

    // Whether the tool cache holds the tool that "grow" adds.
    bool has_extra() const
    {
        const auto tools = registry.tools();
        for (const auto& definition : tools.at("c"))
            if (definition["function"]["name"] == "mcp__c__extra")
                return true;
        return false;
    }
};

TEST_F(KeptConnections, TheDiscoverysProcessServesEveryCallAndKeepsItsState)
{
    home.add("c", counter(starts));
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    ASSERT_TRUE(registry.has_tools("c"));
    EXPECT_EQ(call("count"), "1");
    EXPECT_EQ(call("count"), "2");
    EXPECT_EQ(call("count"), "3");
    EXPECT_EQ(pids_in(starts).size(), 1u);
}

TEST_F(KeptConnections, AServerThatEndedIsStartedAgainAtTheNextCall)
{
    home.add("c", counter(starts));
    EXPECT_EQ(call("count"), "1");
    const int first = pids_in(starts).at(0);
    ::kill(first, SIGKILL);
    // Reaped once its connection saw it end (a zombie leader may still hold its pipes a moment).
    ASSERT_TRUE(eventually(5s, [&] { return !fs::exists("/proc/" + std::to_string(first)); }));
    EXPECT_EQ(call("count"), after_restart("1"));  // a new process, counting from the start
    EXPECT_EQ(call("count"), "2");
    EXPECT_EQ(pids_in(starts).size(), 2u);
}

// A changed command, arguments, environment, URL or headers gets a new process, and so does a
// server enabled again; the old process ends as soon as the row is saved.
TEST_F(KeptConnections, AChangedRowGetsANewProcessAndTheOldOneEnds)
{
    home.add("c", counter(starts));
    EXPECT_EQ(call("count"), "1");
    const int first = pids_in(starts).at(0);

    auto changed = counter(starts, events);
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "c", changed, orvane::db::Enabled::Yes));
    McpConnectionPool::shared().close_if_changed(orvane::db::load_mcp_server(home.database, "c").value().value());
    EXPECT_TRUE(eventually(5s, [&] { return !is_running(first); })) << "the old server still runs";
    EXPECT_EQ(call("count"), after_restart("1"));
    const int second = pids_in(starts).at(1);

    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "c", changed, orvane::db::Enabled::No));
    McpConnectionPool::shared().close_if_changed(orvane::db::load_mcp_server(home.database, "c").value().value());
    EXPECT_TRUE(eventually(5s, [&] { return !is_running(second); })) << "a disabled server still runs";
    EXPECT_EQ(call("count"), "失败: MCP server 'c' 未启用");

    // A row changed behind the pool's back is noticed at the next call all the same.
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "c", counter(starts), orvane::db::Enabled::Yes));
    EXPECT_EQ(call("count"), after_restart("1"));
    const int third = pids_in(starts).at(2);
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "c", counter(starts, events), orvane::db::Enabled::Yes));
    EXPECT_EQ(call("count"), after_restart("1"));
    EXPECT_TRUE(eventually(5s, [&] { return !is_running(third); }));
    EXPECT_EQ(pids_in(starts).size(), 4u);
}

TEST_F(KeptConnections, OverlappingCallsOnOneConnectionGetTheirOwnAnswers)
{
    home.add("c", counter(starts));
    EXPECT_EQ(call("count"), "1");
    auto slow = std::async(std::launch::async, [&] { return call("sleep", {{"ms", 3000}}); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(call("count"), "2");
    // Waiting for the first would have meant its answer first.
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the second call waited for the first";
    EXPECT_EQ(slow.get(), "slept 3000");
    EXPECT_EQ(pids_in(starts).size(), 1u);
}

TEST_F(KeptConnections, AConnectionIdleForTenMinutesIsClosed)
{
    home.add("c", counter(starts));
    EXPECT_EQ(call("count"), "1");
    const int first = pids_in(starts).at(0);
    auto& pool = McpConnectionPool::shared();
    pool.close_idle(Clock::now() + idle_connection_limit - 1min);
    EXPECT_EQ(call("count"), "2");
    pool.close_idle(Clock::now() + idle_connection_limit + 1s);
    EXPECT_TRUE(eventually(5s, [&] { return !is_running(first); }));
    EXPECT_EQ(call("count"), after_restart("1"));
}

TEST_F(KeptConnections, EveryServerEndsWhenThePoolCloses)
{
    home.add("c", counter(starts));
    home.add("d", counter(starts));
    EXPECT_EQ(call("count"), "1");
    EXPECT_TRUE(call_mcp_tool(home.database, "mcp__d__count", json::object()));
    const auto pids = pids_in(starts);
    ASSERT_EQ(pids.size(), 2u);
    McpConnectionPool::shared().close_all();
    for (int pid : pids)
        EXPECT_FALSE(is_running(pid)) << pid;
}

// The chat's stop ends a call that would run a minute, long before that minute, and the server is
// told the user stopped it.
// The threads that read a kept connection's server are counted with the program's own, so the
// exit waits for them like the others; the pool's closing ends them.
TEST_F(KeptConnections, AConnectionsReadersAreCountedUntilThePoolClosesIt)
{
    const auto readers = [] {
        const auto names = orvane::program_threads::running();
        return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("mcp "); });
    };
    McpConnectionPool::shared().close_all();
    ASSERT_TRUE(eventually(5s, [&] { return readers() == 0; }));
    home.add("c", counter(starts));
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    EXPECT_EQ(call("count"), "1");
    EXPECT_GE(readers(), 1);
    McpConnectionPool::shared().close_all();
    EXPECT_EQ(readers(), 0);
}

TEST_F(KeptConnections, AStopEndsARunningCallAndCancelsItAtTheServer)
{
    home.add("c", counter(starts, events));
    EXPECT_EQ(call("count"), "1");
    orvane::CancelToken stop;
    std::thread stopper([stop] {
        std::this_thread::sleep_for(300ms);
        stop.request();
    });
    const auto started = std::chrono::steady_clock::now();
    auto answer = call_mcp_tool(home.database, "mcp__c__sleep", {{"ms", 60000}}, {}, &stop);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "MCP 工具 'sleep' 调用已取消");
    EXPECT_LT(took, 30s) << "the call ran on after the stop";
    std::string cancelled;
    EXPECT_TRUE(eventually(5s, [&] {
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("cancelled "))
                cancelled = line;
        return !cancelled.empty();
    }));
    EXPECT_TRUE(cancelled.ends_with(" 用户已停止本次调用")) << cancelled;
    EXPECT_EQ(call("count"), "2");  // the connection stays for the next call
}

TEST_F(KeptConnections, AToolListChangeRefreshesThatServersCache)
{
    home.add("c", counter(starts));
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    EXPECT_FALSE(has_extra());
    EXPECT_EQ(call("grow"), "grown");
    EXPECT_TRUE(eventually(5s, [&] { return has_extra(); }));
    EXPECT_EQ(pids_in(starts).size(), 1u);
}

// A server announcing changes without pause is listed at most once a second, and once more after
// its last announcement, so the change that came with the last one is in the cache.
TEST_F(KeptConnections, AFloodOfToolListChangesIsListedAtMostOnceASecond)
{
    auto row = counter(starts);
    auto env = nlohmann::json::parse(*row.env);
    env["MCP_LISTS_FILE"] = events.string();
    row.env = env.dump();
    home.add("c", row);
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    const auto listings = [&] {
        std::ifstream in(events);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line == "list";
        return count;
    };
    ASSERT_EQ(listings(), 1);
    EXPECT_EQ(call("announce", {{"count", 4000}, {"ms", 2000}}), "announced");
    EXPECT_TRUE(eventually(10s, [&] { return has_extra(); }));
    std::this_thread::sleep_for(1500ms);  // any listing still due
    EXPECT_TRUE(has_extra());
    EXPECT_LE(listings(), 1 + 4) << "listed for every announcement";
}

// While a call waits, its own thread reads the server; between calls the connection still hears
// it: a ping long after the last answer is answered, and the change that follows is taken.
TEST_F(KeptConnections, BetweenCallsTheServerIsStillHeard)
{
    home.add("c", counter(starts));
    ASSERT_TRUE(collect_mcp_tools(registry, home.database));
    EXPECT_EQ(call("count"), "1");
    EXPECT_EQ(call("later", {{"ms", 300}}), "later");
    EXPECT_TRUE(eventually(5s, [&] { return has_extra(); }));
    EXPECT_EQ(call("count"), "2");
}

// Chats that start together wait on one refresh of each server instead of each starting its own.
TEST_F(KeptConnections, DiscoveriesStartedTogetherStartEachServerOnce)
{
    const fs::path other = home.home.root() / "other-starts";
    home.add("c", counter(starts));
    home.add("d", counter(other));
    std::vector<std::thread> chats;
    for (int i = 0; i < 6; ++i)
        chats.emplace_back([&] {
            EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.wait = 10s, .slow = SlowServers::ContactedAside}));
            EXPECT_TRUE(registry.has_tools("c") && registry.has_tools("d"));
        });
    for (auto& chat : chats)
        chat.join();
    EXPECT_EQ(pids_in(starts).size(), 1u);
    EXPECT_EQ(pids_in(other).size(), 1u);
}

// A server that fails at every start is contacted by the agents' discoveries after a pause that
// doubles, not at every message; a change of its row starts over at once.
TEST_F(KeptConnections, AFailingServerIsContactedAgainOnlyAfterAGrowingPause)
{
    EXPECT_EQ(retry_pause(1), 2s);
    EXPECT_EQ(retry_pause(2), 4s);
    EXPECT_EQ(retry_pause(4), 16s);
    EXPECT_EQ(retry_pause(100), 300s);

    auto failing = counter(starts);
    failing.env = json{{"MCP_STARTS_FILE", starts.string()}, {"MCP_EXIT_AT_ONCE", "1"}}.dump();
    home.add("c", failing);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.wait = 1s, .slow = SlowServers::ContactedAside}));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(registry.errors().contains("c"));
    // It fails at once: the first contact, the one after the 2 s pause, none during the 4 s one.
    const auto tried = pids_in(starts).size();
    EXPECT_LE(tried, 3u);

    failing.env = json{{"MCP_STARTS_FILE", starts.string()}, {"MCP_EXIT_AT_ONCE", "2"}}.dump();
    ASSERT_TRUE(orvane::db::modify_mcp_server(home.database, "c", failing, orvane::db::Enabled::Yes));
    EXPECT_TRUE(collect_mcp_tools(registry, home.database, {.wait = 1s, .slow = SlowServers::ContactedAside}));
    EXPECT_TRUE(eventually(5s, [&] { return pids_in(starts).size() == tried + 1; }));
}

}  // namespace
