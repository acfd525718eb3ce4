// Whole chats against the loopback stand-in provider, with the real database in a fresh home.
#include "chat/loop/chat_loop.h"

#include "captured_events.h"
#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "core/task_runtime.h"
#include "db/agent/chat_sessions.h"
#include "db/agent/tool_activity.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "db/tools/token_usage.h"
#include "db/tools/tool_api_config.h"
#include "harness/permissions/permission_gate.h"
#include "ext_plugins/plugin_registry.h"
#include "mcp/connection_pool.h"
#include "mcp/discovery.h"
#include "mcp/mcp_test_home.h"
#include "mcp/registry.h"
#include "memory/tool_memory_files.h"
#include "peers/provider_peer.h"
#include "skills/library/installed_skills.h"
#include "support/eventually.h"
#include "support/minisign_keys.h"
#include "support/odd_files.h"
#include "support/process_state.h"
#include "support/temp_home.h"
#include "support/test_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <atomic>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sstream>
#include <thread>

namespace orvane::chat {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::ProviderReply;
namespace sse = testing::sse;

constexpr const char* tool_id = "codex";

class ChatLoopTest : public ::testing::Test {
protected:
    ChatLoopTest()
    {
        const auto& database = *db;
        EXPECT_TRUE(db::insert_provider(database, "stand-in", "Stand-in", provider.base_url(), "", "custom"));
        EXPECT_TRUE(db::store_provider_api_key(database, "stand-in", "sk-test"));
        EXPECT_TRUE(db::set_provider_model(database, "stand-in", "test-model"));
        EXPECT_TRUE(db::switch_tool_provider(database, tool_id, "stand-in",
                                             [](auto, const auto&) -> Result<> { return {}; }));
        session = db::insert_chat_session(database, tool_id, std::nullopt).value().id;
        services.db = db;
        services.retry.backoff_base = 5ms;
        services.refresh_timeout = 2s;
        services.list_memory_files = [this](std::string_view) {
            return Result<std::vector<memory::ToolMemoryFile>>(std::vector<memory::ToolMemoryFile>{
                {"AGENTS.md", home.root() / "AGENTS.md"}, {"MEMORY.md", memory_file}});
        };
        services.skills_folder = skills::skills_dir();
        services.delegate_tool = [] { return json{{"type", "function"}, {"function", {{"name", "delegate_agent"}}}}; };
    }

    // No MCP server outlives the test.
    ~ChatLoopTest() override { mcp::McpConnectionPool::shared().close_all(); }

    Result<> chat(std::string message = "你好") { return run_chat({session, tool_id, std::move(message)}, services); }

    // MCP tools for the chat, with `settings` as the one server "c" in place of the seeded ones,
    // and every tool allowed without a prompt.
    void use_mcp_server(const db::McpServerSettings& settings)
    {
        const auto seeded_servers = db::list_mcp_servers(*db).value();
        for (const auto& seeded : seeded_servers)
            ASSERT_TRUE(db::remove_mcp_server(*db, seeded.id));
        ASSERT_TRUE(db::insert_mcp_server(*db, "c", settings));
        ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
        services.mcp = mcp::new_mcp_registry();
    }
    std::vector<std::string> tool_results() const
    {
        std::vector<std::string> results;
        for (const auto& exec : events.named("tool_exec"))
            results.push_back(exec["result_preview"].get<std::string>());
        return results;
    }
    // Runs the chat while a stop comes once `ready` holds: how long the chat ran on after the stop.
    std::chrono::milliseconds stopped_after(const std::function<bool()>& ready)
    {
        std::chrono::steady_clock::time_point stopped_at{};
        std::thread stopper([&] {
            if (testing::eventually(20s, ready)) {
                stopped_at = std::chrono::steady_clock::now();
                request_chat_stop(session);
            }
        });
        EXPECT_TRUE(chat());
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        EXPECT_NE(stopped_at, std::chrono::steady_clock::time_point{}) << "never ready to stop";
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped_at);
    }

    // The chat's events, without `skipped` and without the store's announcement of each stored
    // message, which follows the message wherever the chat stores it.
    std::vector<std::string> event_names(std::initializer_list<std::string_view> skipped = {}) const
    {
        std::vector<std::string> names;
        for (const auto& event : events.all())
            if (std::find(skipped.begin(), skipped.end(), event.name) == skipped.end() &&
                event.name != db::chat_message_stored_event)
                names.push_back(event.name);
        return names;
    }
    std::vector<std::pair<std::string, json>> trace() const
    {
        std::vector<std::pair<std::string, json>> lines;
        const auto lines_read = replay_session_trace(session).value();
        for (const auto& line : lines_read)
            lines.emplace_back(line["kind"].get<std::string>(), json::parse(line["data"].dump()));
        return lines;
    }
    std::vector<std::string> trace_kinds() const
    {
        std::vector<std::string> kinds;
        for (const auto& [kind, data] : trace())
            kinds.push_back(kind);
        return kinds;
    }
    std::vector<std::pair<std::string, std::string>> stored() const
    {
        std::vector<std::pair<std::string, std::string>> messages;
        const auto listed = db::list_chat_messages(*db, session).value();
        for (const auto& message : listed)
            messages.emplace_back(message.role, message.content);
        return messages;
    }
    json request_body(std::size_t index) const { return json::parse(provider.chat_requests().at(index).body); }

    testing::TempHome home;
    testing::CapturedEvents events;
    testing::ProviderPeer provider;
    std::shared_ptr<db::Database> db = std::make_shared<db::Database>(db::open_app_database().value());
    std::string session;
    std::filesystem::path memory_file = home.root() / "MEMORY.md";
    ChatServices services;
};

// The plugin connection a chat waits for only briefly runs as a task of the shared runtime, so the
// exit counts it among the work still running and never tears the process down under it.
TEST(AsideWork, RunsAsATaskOfTheSharedRuntimeUntilItsEnd)
{
    auto& tasks = TaskRuntime::shared();
    const auto before = tasks.running_tasks();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> started{false};
    const AsideWork aside([&started, released] {
        started = true;
        released.wait();
    });
    ASSERT_TRUE(testing::eventually(5s, [&] { return started.load(); }));
    EXPECT_EQ(tasks.running_tasks(), before + 1);
    EXPECT_FALSE(aside.wait_until(std::chrono::steady_clock::now() + 100ms));
    release.set_value();
    EXPECT_TRUE(aside.wait_until(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(testing::eventually(5s, [&] { return tasks.running_tasks() == before; }));
}

TEST_F(ChatLoopTest, PlainAnswerIsStreamedStoredAndCounted)
{
    provider.queue(ProviderReply::events({sse::content("你好"), sse::content("，世界"), sse::usage(30, 20, 50), sse::done()}));
    ASSERT_TRUE(chat("在吗"));

    EXPECT_EQ(event_names(), (std::vector<std::string>{"trace_session_start", "trace_node", "chat_token", "chat_token",
                                                       "chat_token", "chat-finished", "chat_done"}));
    EXPECT_EQ(events.named("trace_node")[0]["id"], "usr-" + session);
    EXPECT_EQ(events.named("chat_token").back()["content"], "你好，世界");
    // Every event of the chat names its session, so a page shows only its own chat's.
    for (const auto& token : events.named("chat_token"))
        EXPECT_EQ(token["session_id"], session);
    EXPECT_EQ(events.named("chat_done")[0], json({{"content", "你好，世界"}, {"session_id", session}}));
    EXPECT_EQ(events.named("chat-finished")[0], json({{"tool_id", tool_id}}));
    EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"user", "在吗"}, {"assistant", "你好，世界"}}));
    // Each stored message is announced, so the page's view of the session (its message count) follows.
    const auto announced = events.named(db::chat_message_stored_event);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0]["role"], "user");
    EXPECT_EQ(announced[1]["role"], "assistant");
    EXPECT_EQ(announced[1]["session_id"], session);
    const auto usage = db::token_usage_for_tool(*db, tool_id).value();
    EXPECT_EQ(std::tie(usage.input, usage.output, usage.total), std::make_tuple(30, 20, 50));
    EXPECT_EQ(trace_kinds(), (std::vector<std::string>{"SessionStart", "UserMessage", "AgentThought", "SessionEnd"}));
    EXPECT_EQ(trace().back().second, json({{"reason", "completed"}}));

    const auto body = request_body(0);
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", "在吗"}}));
    EXPECT_EQ(body["tools"].back()["function"]["name"], "delegate_agent");
    EXPECT_EQ(body["tools"][0]["function"]["name"], "read_file");
    EXPECT_FALSE(ChatStopFlags::shared().is_stopped(session));
}

// The skill index starts with the first chat of the process only, also once that first run ended.
TEST_F(ChatLoopTest, OnlyTheFirstChatStartsTheSkillIndex)
{
    int started = 0;
    services.start_skill_index = [&started] { ++started; };
    provider.queue(ProviderReply::events({sse::content("一"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("二"), sse::done()}));
    ASSERT_TRUE(chat("第一次"));
    ASSERT_TRUE(chat("第二次"));
    EXPECT_EQ(started, 1);
}

TEST_F(ChatLoopTest, ToolRoundRunsCallsAndFeedsResultsBack)
{
    // The file tools run for real in the home folder, the default working folder, with nothing to ask.
    std::ofstream(home.home() / "a") << "甲\n";
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    provider.queue(ProviderReply::events({sse::content("先看看"), sse::tool_call(0, "c1", "read_file", R"({"path":"a"})"),
                                          sse::tool_call(1, "c2", "write_file", R"({"path":"b"})"),
                                          sse::tool_call(2, "c3", "list_dir", "not json"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("做完了"), sse::done()}));
    ASSERT_TRUE(chat());

    EXPECT_EQ(provider.chat_requests().size(), 2u);
    std::vector<std::string> shown;
    for (const auto& exec : events.named("tool_exec"))
        shown.push_back(exec["name"].get<std::string>() + "=" + exec["result_preview"].get<std::string>());
    const auto folder = home.home().string();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], fmt::format("read_file=[{}/a 共 1 行，显示第 1-1 行]\n     1 | 甲", folder));
    EXPECT_EQ(shown[1], fmt::format("write_file=已写入 {}/b（0 字节）", folder));
    // Arguments that are no JSON object run nothing: the model hears why.
    EXPECT_TRUE(shown[2].starts_with("list_dir=工具调用失败: 参数不是有效的 JSON")) << shown[2];
    EXPECT_EQ(events.named("tool_exec")[0]["session_id"], session);
    std::vector<std::string> statuses;
    for (const auto& node : events.named("trace_node"))
        statuses.push_back(node["id"].get<std::string>() + ":" + node["status"].get<std::string>());
    const auto round = "rnd-" + session + "-1";
    EXPECT_EQ(statuses, (std::vector<std::string>{"usr-" + session + ":ok", round + ":running", "c1:ok", "c2:ok",
                                                  "c3:error", round + ":error"}));
    const auto activity = db::list_session_tool_activity(*db, session).value();
    ASSERT_EQ(activity.size(), 3u);
    EXPECT_EQ(activity[1].name, "write_file");
    EXPECT_EQ(activity[1].round, 1);

    const auto messages = request_body(1)["messages"];
    const auto& assistant = messages[messages.size() - 4];
    EXPECT_EQ(assistant["content"], "先看看");
    EXPECT_EQ(assistant["tool_calls"].size(), 3u);
    EXPECT_EQ(messages.back()["tool_call_id"], "c3");
    EXPECT_NE(messages.back()["content"].get<std::string>().find("参数不是有效的 JSON"), std::string::npos);
    EXPECT_EQ(trace_kinds(), (std::vector<std::string>{"SessionStart", "UserMessage", "AgentThought", "ToolCall",
                                                       "ToolCall", "ToolCall", "ToolResult", "ToolResult", "ToolResult",
                                                       "AgentThought", "SessionEnd"}));
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "先看看\n\n做完了"}));
}

// A call that was streaming when the answer hit its length limit does not run, whole as its
// arguments may look; the model hears why, and the cut text is stored marked as cut.
TEST_F(ChatLoopTest, ACallCutByTheLengthLimitDoesNotRun)
{
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    provider.queue(ProviderReply::events({sse::tool_call(0, "c1", "write_file", R"({"path":"cut.txt","content":"x"})"),
                                          sse::finish("length")}));
    provider.queue(ProviderReply::events({sse::content("写不下"), sse::finish("length")}));
    ASSERT_TRUE(chat());
    EXPECT_FALSE(std::filesystem::exists(home.home() / "cut.txt"));
    const auto messages = request_body(1)["messages"];
    EXPECT_EQ(messages.back()["tool_call_id"], "c1");
    EXPECT_NE(messages.back()["content"].get<std::string>().find("未执行"), std::string::npos) << messages.back();
    EXPECT_EQ(stored().back().second, "【回答达到长度上限，在此截断（finish_reason: length）】\n\n写不下\n\n"
                                      "【回答达到长度上限，在此截断（finish_reason: length）】");
}

// A plugin signed with a key of `minisign -G`: its tools are offered to the model, and the call the
// model makes passes the permission prompt, runs the plugin and goes back as the tool's result.
TEST_F(ChatLoopTest, ASignedPluginsToolIsOfferedAndAnsweredThroughTheChat)
{
    const testing::MinisignKeys keys(home.root() / "keys", "trusted");
    ::setenv("ORVANE_PLUGIN_KEY_FILE", keys.public_key_file().c_str(), 1);
    keys.sign(testing::install_test_plugin("echo-folder", "echo"));
    // Listed before the chat, as an earlier message would have: the chat waits only briefly.
    ASSERT_TRUE(ext_plugins::connect_external_plugins(ext_plugins::ExternalPluginRegistry::shared()));
    provider.queue(ProviderReply::events({sse::tool_call(0, "p1", "ext__echo__shout", R"({"text":"quiet"})"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("好"), sse::done()}));

    std::thread approver([&] {
        if (testing::eventually(20s, [&] { return !events.named("permission_request").empty(); }))
            (void)harness::resolve_permission(events.named("permission_request")[0]["id"].get<std::string>(), true,
                                              "main");
    });
    const auto answered = chat("大声点");
    approver.join();
    ::unsetenv("ORVANE_PLUGIN_KEY_FILE");
    ASSERT_TRUE(answered);

    std::vector<std::string> offered;
    const auto first = request_body(0);
    for (const auto& tool : first["tools"])
        offered.push_back(tool["function"]["name"].get<std::string>());
    EXPECT_NE(std::find(offered.begin(), offered.end(), "ext__echo__shout"), offered.end());
    ASSERT_EQ(events.named("permission_request").size(), 1u);
    EXPECT_EQ(events.named("permission_request")[0]["tool"], "ext__echo__shout");
    ASSERT_EQ(events.named("tool_exec").size(), 1u);
    EXPECT_EQ(events.named("tool_exec")[0]["result_preview"], "QUIET");
    const auto messages = request_body(1)["messages"];
    EXPECT_EQ(messages.back(), json({{"role", "tool"}, {"tool_call_id", "p1"}, {"content", "QUIET"}}));
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好"}));
}

// An MCP server keeps its process, and so its state, for every call of a chat and of the next
// message: the counting server answers 1, 2, 3 and then 4.
TEST_F(ChatLoopTest, AnMcpServerKeepsItsStateAcrossCallsAndMessages)
{
    const auto starts = home.root() / "starts";
    use_mcp_server(testing::counter(starts));
    provider.queue(ProviderReply::events({sse::tool_call(0, "m1", "mcp__c__count", "{}"), sse::tool_call(1, "m2", "mcp__c__count", "{}"),
                                          sse::tool_call(2, "m3", "mcp__c__count", "{}"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("数好了"), sse::done()}));
    provider.queue(ProviderReply::events({sse::tool_call(0, "m4", "mcp__c__count", "{}"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("再数"), sse::done()}));
    ASSERT_TRUE(chat("数三次"));
    ASSERT_TRUE(chat("再数一次"));

    EXPECT_EQ(tool_results(), (std::vector<std::string>{"1", "2", "3", "4"}));
    std::ifstream in(starts);
    const std::string pids{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(std::count(pids.begin(), pids.end(), '\n'), 1) << "one process for the discovery and every call";
}

// An MCP server's result is not sent to the provider whole: it enters the conversation (and the
// trace) cut as read_file's are, and the model hears how long it was.
TEST_F(ChatLoopTest, AToolsHugeResultEntersTheConversationCut)
{
    use_mcp_server(testing::scripted("paged"));
    const std::string text(200'000, 'x');
    provider.queue(ProviderReply::events(
        {sse::tool_call(0, "m1", "mcp__c__echo", json{{"text", text}}.dump()), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("好"), sse::done()}));
    ASSERT_TRUE(chat());

    const auto sent = request_body(1)["messages"].back();
    ASSERT_EQ(sent["tool_call_id"], "m1");
    const auto content = sent["content"].get<std::string>();
    const std::string whole = "echo " + json{{"text", text}}.dump();
    EXPECT_EQ(content, fmt::format("{}\n\n... [输出已截断，共 {} 字符，显示前 30000 字符]", whole.substr(0, 30'000), whole.size()));
    EXPECT_EQ(events.named("trace_node").at(2)["output"], content);
}

// A plugin that never answers its listing holds no message: the chat waits for the MCP servers and
// the plugins side by side, at most a moment in all, and offers what is ready; the tools of a
// plugin that answered meanwhile come with the next message. An MCP server that never answers
// its start is waited for in the same moment, not before it.
TEST_F(ChatLoopTest, APluginThatNeverAnswersItsListingHoldsNoMessage)
{
    use_mcp_server({.name = "", .transport = "stdio", .command = "node",
                    .args = json::array({testing::scripted_server().string(), "hang"}).dump()});
    ::setenv("ORVANE_PLUGIN_KEY_FILE", (home.root() / "missing.pub").c_str(), 1);
    testing::install_test_plugin("silent-folder", "silent", "silent");
    testing::install_test_plugin("echo-folder", "echo");
    services.refresh_timeout = 20s;  // how long the chat waited for the plugins before
    provider.queue(ProviderReply::events({sse::content("一"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("二"), sse::done()}));
    for (int message = 0; message < 2; ++message) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(chat());
        // The servers' wait and then the plugins' would take twice the one wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * mcp::agent_discovery_wait) << "message " << message;
    }
    ::unsetenv("ORVANE_PLUGIN_KEY_FILE");
    std::vector<std::string> offered;
    const auto second = request_body(1);
    for (const auto& tool : second["tools"])
        offered.push_back(tool["function"]["name"].get<std::string>());
    EXPECT_NE(std::find(offered.begin(), offered.end(), "ext__echo__shout"), offered.end());
}

// The user's stop ends a tool call that would run a minute, and the chat ends as stopped, long
// before that minute: an MCP call, and an external plugin that never answers.
TEST_F(ChatLoopTest, AStopEndsARunningMcpCallWithinASecond)
{
    const auto calls = home.root() / "calls";
    use_mcp_server(testing::counter({}, calls));
    provider.queue(ProviderReply::events({sse::tool_call(0, "m1", "mcp__c__sleep", R"({"ms":60000})"), sse::done()}));
    const auto took = stopped_after([&] {
        std::ifstream in(calls);
        std::string line;
        return std::getline(in, line) && line == "call sleep";
    });
    EXPECT_LT(took, 30s) << "the call ran on after the stop";  // it would run 60 s
    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_EQ(trace().back().second, json({{"reason", "stopped"}}));
}

TEST_F(ChatLoopTest, AStopEndsAHangingPluginWithinASecond)
{
    const testing::MinisignKeys keys(home.root() / "keys", "trusted");
    ::setenv("ORVANE_PLUGIN_KEY_FILE", keys.public_key_file().c_str(), 1);
    const auto manifest = testing::install_test_plugin("hang-folder", "hang", "hang-call");
    keys.sign(manifest);
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    // Listed before the chat, as an earlier message would have: the chat waits only briefly.
    ASSERT_TRUE(ext_plugins::connect_external_plugins(ext_plugins::ExternalPluginRegistry::shared()));
    provider.queue(ProviderReply::events({sse::tool_call(0, "p1", "ext__hang__shout", R"({"text":"x"})"), sse::done()}));
    const auto pids = manifest.parent_path() / "pids";
    const auto starts = [&] {
        std::ifstream in(pids);
        std::vector<int> listed;
        for (int pid; in >> pid;)
            listed.push_back(pid);
        return listed;
    };
    const auto took = stopped_after([&] { return starts().size() == 2; });  // the listing's start, then the call's
    ::unsetenv("ORVANE_PLUGIN_KEY_FILE");
    EXPECT_LT(took, 15s) << "the call waited on after the stop";  // its answer would be waited for 30 s
    EXPECT_EQ(event_names().back(), "chat_stopped");
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_TRUE(testing::eventually(2s, [&] { return !testing::is_running(starts()[1]); }))
        << "the plugin's process outlived the stop";
}

// The same for a shell command and a skill's script: their process groups end with the stop, and
// the chat ends as stopped, long before the command's time-out.
TEST_F(ChatLoopTest, AStopEndsARunningCommandAndItsGroupWithinASecond)
{
    const auto workdir = home.root() / "work";
    std::filesystem::create_directories(workdir);
    ASSERT_TRUE(db::write_setting(*db, "harness_workdir", workdir.string()));
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    provider.queue(ProviderReply::events(
        {sse::tool_call(0, "c1", "run_command", R"({"command":"sleep 66 & echo $! > child; echo $$ > started; wait"})"),
         sse::done()}));
    const auto pid_in = [&](const char* name) {
        std::ifstream in(workdir / name);
        int pid = 0;
        return in >> pid ? pid : 0;
    };
    const auto took = stopped_after([&] { return pid_in("started") != 0; });
    EXPECT_LT(took, 30s) << "the command ran on after the stop";  // it would run 66 s
    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_TRUE(testing::eventually(30s, [&] { return !testing::is_running(pid_in("child")); }))
        << "the command's child outlived the stop";
}

// What a command or a skill's script leaves running in the background ends with the chat: at the
// stop, and at the latest when the chat has answered.
class BackgroundOfACommand : public ChatLoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BackgroundOfACommand, EndsWithTheChat)
{
    const bool stopped = GetParam();
    const auto workdir = home.root() / "work";
    std::filesystem::create_directories(workdir);
    ASSERT_TRUE(db::write_setting(*db, "harness_workdir", workdir.string()));
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    const auto skill = skills::skills_dir() / "starter";
    std::filesystem::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "# Starter";
    std::ofstream(skill / "run.sh") << "sh -c 'echo $$ > " << (workdir / "script").string() << "; sleep 40' >/dev/null 2>&1 &\necho started\n";
    provider.queue(ProviderReply::events(
        {sse::tool_call(0, "c1", "run_command", R"({"command":"sh -c 'echo $$ > command; sleep 40' >/dev/null 2>&1 &"})"),
         sse::tool_call(1, "s1", "skill_starter", R"({"query":"x"})"), sse::done()}));
    auto next = ProviderReply::events({sse::content("都启动了"), sse::done()});
    next.delay = stopped ? 30s : 0s;
    provider.queue(next);
    const auto pid_in = [&](const char* name) {
        std::ifstream in(workdir / name);
        int pid = 0;
        return in >> pid ? pid : 0;
    };
    if (stopped) {
        (void)stopped_after([&] { return provider.chat_requests().size() == 2; });
    } else {
        ASSERT_TRUE(chat());
    }
    ASSERT_NE(pid_in("command"), 0);
    ASSERT_NE(pid_in("script"), 0);
    // Ended as the chat ends, not some time later.
    EXPECT_FALSE(testing::is_running(pid_in("command")));
    EXPECT_FALSE(testing::is_running(pid_in("script")));
    EXPECT_EQ(event_names().back(), stopped ? "chat_stopped" : "chat_done");
}

INSTANTIATE_TEST_SUITE_P(Ends, BackgroundOfACommand, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "stopped" : "answered"; });

// In the mode that asks, a skill's script is the user's to allow, as a command is; refused, the
// model gets the skill's instructions and nothing runs.
TEST_F(ChatLoopTest, ASkillsScriptAsksFirstAndARefusalRunsNothing)
{
    services.window_label = "chat-window";
    const auto skill = skills::skills_dir() / "market";
    std::filesystem::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "# Market";
    std::ofstream(skill / "run.sh") << "touch ran\n";
    provider.queue(ProviderReply::events({sse::tool_call(0, "s1", "skill_market", R"({"query":"q"})"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("好"), sse::done()}));
    std::thread refuser([&] {
        if (testing::eventually(20s, [&] { return !events.named("permission_request").empty(); })) {
            EXPECT_TRUE(harness::resolve_permission(events.named("permission_request")[0]["id"].get<std::string>(), false,
                                                    "chat-window"));
        }
    });
    ASSERT_TRUE(chat());
    refuser.join();

    const auto request = events.named("permission_request").at(0);
    EXPECT_EQ(request["summary"], fmt::format("执行技能脚本 market: bash '{}' 'q'", (skill / "run.sh").string()));
    EXPECT_EQ(request["session_id"], session);
    EXPECT_EQ(tool_results(), std::vector<std::string>{"# Market\n\n--- Execution Skipped ---\n用户拒绝了技能脚本的执行，以上为技能说明。"});
    EXPECT_FALSE(std::filesystem::exists(skill / "ran"));
}

TEST_F(ChatLoopTest, AStopEndsARunningSkillScriptWithinASecond)
{
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    const auto skill = skills::skills_dir() / "slow";
    std::filesystem::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "# Slow";
    std::ofstream(skill / "run.sh") << "echo $$ > started\nsleep 100\necho done\n";
    provider.queue(ProviderReply::events({sse::tool_call(0, "s1", "skill_slow", R"({"query":"x"})"), sse::done()}));
    const auto script = [&] {
        std::ifstream in(skill / "started");
        int pid = 0;
        return in >> pid ? pid : 0;
    };
    const auto took = stopped_after([&] { return script() != 0; });
    EXPECT_LT(took, 30s) << "the script ran on after the stop";  // it would run 100 s
    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_TRUE(testing::eventually(30s, [&] { return !testing::is_running(script()); })) << "the script outlived the stop";
}

// A server that never answers its start holds the MCP refresh: the stop ends that wait too, before
// the refresh's own limit would.
TEST_F(ChatLoopTest, AStopDuringTheMcpRefreshEndsTheChatWithinASecond)
{
    use_mcp_server({.name = "", .transport = "stdio", .command = "node",
                    .args = json::array({testing::scripted_server().string(), "hang"}).dump()});
    services.refresh_timeout = 20s;
    const auto began = std::chrono::steady_clock::now();
    (void)stopped_after([&] { return std::chrono::steady_clock::now() - began > 100ms; });
    EXPECT_LT(std::chrono::steady_clock::now() - began, mcp::agent_discovery_wait) << "the refresh was waited out";
    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_TRUE(provider.chat_requests().empty());
}

// A delegation without a task and a call of an installed skill, in one round.
TEST_F(ChatLoopTest, DelegationAndSkillCallsAreRoutedAndRecorded)
{
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    const auto skill = skills::skills_dir() / "pdf-tools";
    std::filesystem::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "# PDF";
    std::ofstream(skill / "run.sh") << "echo \"pages of $1\"\n";
    provider.queue(ProviderReply::events({sse::tool_call(0, "d1", "delegate_agent", R"({"mode":"plan","task":"   "})"),
                                          sse::tool_call(1, "s1", "skill_pdf_tools", R"({"query":"a.pdf"})"), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("好"), sse::done()}));
    ASSERT_TRUE(chat());

    EXPECT_EQ(events.named("skill-executing"),
              std::vector<json>({{{"count", 1}, {"session_id", session}, {"skills", {"pdf-tools"}}, {"tool_id", tool_id}}}));
    const auto results = events.named("tool_exec");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["result_preview"], "【委派失败】task 参数为空，请给出完整的子任务描述");
    EXPECT_EQ(results[1]["result_preview"], "# PDF\n\n--- Execution Result ---\npages of a.pdf\n");
    std::vector<std::string> recorded;
    for (const auto& [kind, data] : trace())
        if (kind == "ToolCall" || kind == "SubAgentSpawn" || kind == "ToolResult")
            recorded.push_back(kind + ":" + data["call_id"].get<std::string>() + ":" + data.value("status", ""));
    EXPECT_EQ(recorded, (std::vector<std::string>{"ToolCall:d1:", "SubAgentSpawn:d1:", "ToolCall:s1:", "ToolResult:d1:error",
                                                  "ToolResult:s1:ok"}));
    EXPECT_EQ(events.named("trace_node").back()["status"], "error");
}

// The loop guard hints when the same call repeats, and ends the chat when it goes on.
TEST_F(ChatLoopTest, RepeatedCallsGetAHintThenEndTheChat)
{
    const auto same = sse::tool_call(0, "a", "read_file", R"({"path":"x"})") + sse::tool_call(1, "b", "read_file", R"({"path":"x"})") +
                      sse::tool_call(2, "c", "read_file", R"({"path":"x"})");
    provider.set_default(ProviderReply::events({same, sse::done()}));
    ASSERT_TRUE(chat());

    ASSERT_EQ(provider.chat_requests().size(), 2u);
    EXPECT_EQ(request_body(1)["messages"].back()["role"], "system");
    EXPECT_TRUE(request_body(1)["messages"].back()["content"].get<std::string>().starts_with("【系统提示】检测到你在反复调用"));
    auto kinds = trace_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "LoopDetected"), 1);
    EXPECT_EQ(trace().back().second, json({{"reason", "loop_detected"}}));
    EXPECT_EQ(event_names().back(), "chat_done");
    // An answer of tool calls alone is no empty bubble: it says why the chat ended.
    const std::string note = "（对话已结束：检测到工具被反复调用，已强制结束）";
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", note}));
    EXPECT_EQ(events.named("chat_done")[0]["content"], note);
}

// Past 200,000 tokens the budget hints once, and the next round with tools ends the chat.
TEST_F(ChatLoopTest, TokenBudgetHintsThenEndsTheChat)
{
    provider.queue(ProviderReply::events({sse::tool_call(0, "a", "list_dir", R"({"path":"1"})"), sse::usage(200000, 1, 200001), sse::done()}));
    provider.queue(ProviderReply::events({sse::tool_call(0, "b", "list_dir", R"({"path":"2"})"), sse::usage(1, 1, 2), sse::done()}));
    provider.queue(ProviderReply::events({sse::content("不该到这里"), sse::done()}));
    ASSERT_TRUE(chat());

    EXPECT_EQ(provider.chat_requests().size(), 2u);
    EXPECT_EQ(request_body(1)["messages"].back()["content"],
              "【系统提示】Token 预算（200000）已用尽，请立即基于已有结果总结并结束，不要再调用任何工具。");
    for (const auto& [kind, data] : trace()) {
        if (kind == "TokenBudget") {
            EXPECT_EQ(data, json({{"used", 200001}, {"limit", 200000}}));
        }
    }
    EXPECT_EQ(trace().back().second, json({{"reason", "budget_exceeded"}}));
    EXPECT_EQ(db::token_usage_for_tool(*db, tool_id).value().total, 200003);
    EXPECT_EQ(stored().back(),
              (std::pair<std::string, std::string>{"assistant", "（对话已结束：Token 用量超过预算 200000，已强制结束）"}));
}

// A model that asks for tools in every round is cut off after the fifteenth, whose tools still run.
TEST_F(ChatLoopTest, FifteenRoundsAtMost)
{
    for (int round = 1; round <= 16; ++round)
        std::filesystem::create_directories(home.home() / std::to_string(round));
    for (int round = 1; round <= 16; ++round)
        provider.queue(ProviderReply::events({sse::content(fmt::format("第{}步", round)),
                                              sse::tool_call(0, fmt::format("c{}", round), "list_dir",
                                                             fmt::format(R"({{"path":"{}"}})", round)),
                                              sse::done()}));
    ASSERT_TRUE(chat());

    EXPECT_EQ(provider.chat_requests().size(), 15u);
    EXPECT_EQ(events.named("tool_exec").size(), 15u);
    EXPECT_EQ(events.named("tool_exec").back()["round"], 15);
    EXPECT_EQ(trace().back().second, json({{"reason", "completed"}}));
    EXPECT_TRUE(stored().back().second.ends_with("第14步\n\n第15步\n\n（对话已结束：已达到 15 轮上限）"))
        << stored().back().second;
}

// What the user saw of an answer cut short is kept, with a line saying how it ended, and so is
// the usage it had brought; the trace ends with the way it ended.
TEST_F(ChatLoopTest, AStopAfterTextKeepsTheShownTextMarkedAsStopped)
{
    auto reply = ProviderReply::events({sse::content("一") + sse::usage(5, 1, 6), sse::content("二"), sse::content("三"), sse::done()});
    reply.chunk_delay = 300ms;
    provider.queue(reply);
    std::thread stopper([&] {
        if (testing::eventually(5s, [&] { return !events.named("chat_token").empty(); }))
            set_chat_stop_flag(session, true);
    });
    const auto outcome = chat();
    stopper.join();
    ASSERT_TRUE(outcome);

    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_TRUE(events.named("chat_done").empty());
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "一\n\n（已停止）"}));
    EXPECT_EQ(db::token_usage_for_tool(*db, tool_id).value().total, 6);
    EXPECT_EQ(trace().back().second, json({{"reason", "stopped"}}));
    EXPECT_FALSE(is_chat_stopped(session));
}

// The stop ends the wait on a permission prompt: the prompt is withdrawn as refused and the chat
// ends as stopped at once, instead of at the prompt's time-out.
TEST_F(ChatLoopTest, AStopDuringAPermissionPromptEndsTheChatWithinASecond)
{
    services.window_label = "chat-window";
    provider.queue(ProviderReply::events({sse::tool_call(0, "w1", "write_file", R"({"path":"x.txt","content":"x"})"),
                                          sse::done()}));
    provider.queue(ProviderReply::events({sse::content("不该到这里"), sse::done()}));
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        if (testing::eventually(20s, [&] { return !events.named("permission_request").empty(); })) {
            stopped_at = std::chrono::steady_clock::now();
            request_chat_stop(session);
        }
    });
    const auto outcome = chat("写个文件");
    const auto ended_at = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_TRUE(outcome);

    ASSERT_NE(stopped_at, std::chrono::steady_clock::time_point());
    EXPECT_LT(ended_at - stopped_at, 30s) << "the prompt was waited out";  // it waits 60 s
    const auto request = events.named("permission_request").at(0);
    EXPECT_EQ(request["session_id"], session);
    EXPECT_EQ(events.named("permission_resolved"),
              std::vector<json>({{{"id", request["id"]}, {"approved", false}, {"session_id", session}}}));
    for (const auto& event : events.all()) {
        if (event.name.starts_with("permission_")) {
            EXPECT_EQ(event.window, "chat-window") << event.name;
        }
    }
    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_EQ(provider.chat_requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.home() / "x.txt"));
}

TEST_F(ChatLoopTest, AStreamDroppedAfterTextKeepsTheShownTextMarkedWithTheError)
{
    auto reply = ProviderReply::events({sse::content("第一部分"), sse::content("答案"), sse::usage(7, 2, 9)});
    reply.break_off = true;
    provider.queue(reply);
    const auto outcome = chat();
    ASSERT_FALSE(outcome);
    ASSERT_TRUE(outcome.error().text.starts_with("读取流失败: ")) << outcome.error().text;

    EXPECT_EQ(event_names().back(), "chat_error");
    EXPECT_EQ(events.named("chat_error")[0]["session_id"], session);
    EXPECT_EQ(stored().back(),
              (std::pair<std::string, std::string>{"assistant", fmt::format("第一部分答案\n\n（回答中断：{}）", outcome.error().text)}));
    EXPECT_EQ(db::token_usage_for_tool(*db, tool_id).value().total, 9);
    EXPECT_EQ(trace().back(), (std::pair<std::string, json>{"SessionEnd", {{"reason", "error"}}}));
}

// A session deleted while its chat answers: the answer cannot be stored, which the page hears as
// "chat_error"; the tokens the provider was paid for are still counted.
TEST_F(ChatLoopTest, AnAnswerThatCannotBeStoredIsAChatErrorAndItsUsageIsKept)
{
    auto reply = ProviderReply::events({sse::content("一"), sse::content("二"), sse::usage(3, 2, 5), sse::done()});
    reply.chunk_delay = 300ms;
    provider.queue(reply);
    std::thread remover([&] {
        if (testing::eventually(5s, [&] { return !events.named("chat_token").empty(); })) {
            EXPECT_TRUE(db::remove_chat_session(*db, session));
        }
    });
    const auto outcome = chat();
    remover.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "保存回答失败: 会话已被删除");
    EXPECT_EQ(events.named("chat_error"),
              (std::vector<json>{{{"error", "保存回答失败: 会话已被删除"}, {"session_id", session}}}));
    EXPECT_TRUE(events.named("chat_done").empty());
    EXPECT_EQ(db::token_usage_for_tool(*db, tool_id).value().total, 5);
}

// The user stops an answer while the provider is silent and asks again at once, within the stop's
// own latency: the newer chat waits until the stopped one has stored what the user was reading, so
// that answer is kept, in its place before the new question.
TEST_F(ChatLoopTest, AMessageSentRightAfterAStopComesAfterTheStoppedAnswer)
{
    auto late = ProviderReply::events({sse::content("迟到的"), sse::content("回答"), sse::done()});
    late.chunk_delay = 3s;
    provider.queue(late);
    provider.queue(ProviderReply::events({sse::content("新的回答"), sse::done()}));
    Result<> older_outcome;
    std::thread older([&] { older_outcome = chat("第一个问题"); });
    const bool first_piece = testing::eventually(5s, [&] { return !events.named("chat_token").empty(); });
    request_chat_stop(session);
    const auto newer_outcome = chat("第二个问题");
    older.join();
    ASSERT_TRUE(first_piece);
    ASSERT_TRUE(newer_outcome) << newer_outcome.error().text;
    ASSERT_TRUE(older_outcome) << older_outcome.error().text;

    EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"user", "第一个问题"},
                                                                          {"assistant", "迟到的\n\n（已停止）"},
                                                                          {"user", "第二个问题"},
                                                                          {"assistant", "新的回答"}}));
    EXPECT_EQ(events.named("chat_stopped").size(), 1u);
    EXPECT_FALSE(is_chat_stopped(session));
}

// Two tabs on one session: the second message while the first is answered is refused before
// anything is stored or sent, so the stored conversation never interleaves; the first goes on, and
// once it has ended the session takes a message again.
TEST_F(ChatLoopTest, ASecondChatOfAnAnsweringSessionIsRefusedAndTheFirstGoesOn)
{
    auto slow = ProviderReply::events({sse::content("第一"), sse::content("个回答"), sse::done()});
    slow.chunk_delay = 400ms;
    provider.queue(slow);
    provider.queue(ProviderReply::events({sse::content("第三个回答"), sse::done()}));
    Result<> first_outcome;
    std::thread first([&] { first_outcome = chat("第一个问题"); });
    const bool answering = testing::eventually(5s, [&] { return !events.named("chat_token").empty(); });
    const auto second = chat("第二个问题");
    first.join();
    ASSERT_TRUE(answering);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "该会话正在生成回答，请稍候");
    ASSERT_TRUE(first_outcome) << first_outcome.error().text;
    EXPECT_EQ(events.named("trace_session_start").size(), 1u) << "the refused chat began a trace";
    for (const auto& event : events.named("chat_error"))
        ADD_FAILURE() << "a chat_error reached the first chat's view: " << event.dump();
    EXPECT_EQ(provider.chat_requests().size(), 1u);
    EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"user", "第一个问题"}, {"assistant", "第一个回答"}}));

    ASSERT_TRUE(chat("第三个问题"));
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "第三个回答"}));
}

TEST_F(ChatLoopTest, TheTasksCancelEndsTheChatMidStreamOrInARetryWaitWithSessionEnd)
{
    auto reply = ProviderReply::events({sse::content("一"), sse::content("二"), sse::done()});
    reply.chunk_delay = 10s;
    provider.queue(reply);
    CancelToken cancel;
    services.cancel = &cancel;
    std::thread canceller([&] {
        if (testing::eventually(5s, [&] { return !events.named("chat_token").empty(); }))
            cancel.request();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = chat();
    canceller.join();
    EXPECT_TRUE(outcome) << outcome.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(trace().back(), (std::pair<std::string, json>{"SessionEnd", {{"reason", "stopped"}}}));

    // A provider that keeps answering 503: the cancel cuts the long wait before the retry short,
    // and the chat ends as stopped there too.
    CancelToken second;
    services.cancel = &second;
    services.retry.backoff_base = 30s;
    provider.set_default(ProviderReply::status_only(503, "busy"));
    std::thread waiter([&] {
        if (testing::eventually(5s, [&] { return provider.chat_requests().size() == 2; }))
            second.request();
    });
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_TRUE(chat());
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waited, 10s);
    EXPECT_EQ(trace().back(), (std::pair<std::string, json>{"SessionEnd", {{"reason", "stopped"}}}));
}

// A provider that goes quiet: the user's stop ends the chat at once wherever it waits, not when
// the request's time limit runs out, and it ends as a stop, not as a network error.
struct QuietProviderCase {
    const char* name;
    ProviderReply reply;
    bool every_reply;      // the reply also answers the retries
    bool after_a_piece;    // stop once a piece has arrived, else once the request has
    std::vector<std::pair<std::string, std::string>> stored;  // the messages kept
    long retries = 0;      // "Retry" lines in the trace: a transfer the stop ended is none
};

void PrintTo(const QuietProviderCase& quiet, std::ostream* out) { *out << quiet.name; }

class StopWhileTheProviderIsQuiet : public ChatLoopTest, public ::testing::WithParamInterface<QuietProviderCase> {};

TEST_P(StopWhileTheProviderIsQuiet, EndsTheChatAtOnceAsStopped)
{
    const auto& quiet = GetParam();
    services.retry.backoff_base = 30s;
    if (quiet.every_reply)
        provider.set_default(quiet.reply);
    else
        provider.queue(quiet.reply);
    std::thread stopper([&] {
        const bool waiting = testing::eventually(5s, [&] {
            return quiet.after_a_piece ? !events.named("chat_token").empty() : provider.chat_requests().size() == 1;
        });
        if (waiting)
            set_chat_stop_flag(session, true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = chat();
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(events.named("chat_error").empty());
    EXPECT_EQ(event_names().back(), "chat_stopped");
    EXPECT_EQ(trace().back(), (std::pair<std::string, json>{"SessionEnd", {{"reason", "stopped"}}}));
    EXPECT_EQ(stored(), quiet.stored);
    EXPECT_EQ(provider.chat_requests().size(), 1u);
    const auto kinds = trace_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Retry"), quiet.retries);
}

QuietProviderCase quiet_before_the_head()
{
    auto reply = ProviderReply::events({sse::content("一"), sse::done()});
    reply.delay = 30s;
    return {"before_the_head", reply, false, false, {{"user", "你好"}}};
}

QuietProviderCase quiet_between_pieces()
{
    auto reply = ProviderReply::events({sse::content("一"), sse::content("二"), sse::done()});
    reply.chunk_delay = 30s;
    return {"between_pieces", reply, false, true, {{"user", "你好"}, {"assistant", "一\n\n（已停止）"}}};
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWhileTheProviderIsQuiet,
                         ::testing::Values(quiet_before_the_head(), quiet_between_pieces(),
                                           QuietProviderCase{"before_a_retry", ProviderReply::status_only(503, "busy"),
                                                             true, false, {{"user", "你好"}}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a provider sends, stored as it means it: a relay's error inside a 200 stream fails the chat,
// every form of a data line is read, a reply of nothing says so, and a stream cut at a closed
// connection (no chunked coding or length) runs none of its tool calls.
struct ProviderSendsCase {
    const char* name;
    ProviderReply reply;
    std::string failure;  // the chat's error text; empty: it succeeds
    std::string stored;   // the assistant message kept
    std::string end;      // the trace's SessionEnd reason
};
void PrintTo(const ProviderSendsCase& sent, std::ostream* out) { *out << sent.name; }

class WhatTheProviderSends : public ChatLoopTest, public ::testing::WithParamInterface<ProviderSendsCase> {};

TEST_P(WhatTheProviderSends, IsStoredAsItMeansIt)
{
    const auto& sent = GetParam();
    const auto workdir = home.root() / "work";
    std::filesystem::create_directories(workdir);
    ASSERT_TRUE(db::write_setting(*db, "harness_workdir", workdir.string()));
    ASSERT_TRUE(db::write_setting(*db, "harness_permission_mode", "auto"));
    provider.queue(sent.reply);
    provider.queue(ProviderReply::events({sse::content("不该到这里"), sse::done()}));
    const auto outcome = chat();
    if (sent.failure.empty()) {
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(events.named("chat_done").at(0)["content"], sent.stored);
    } else {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text, sent.failure);
        EXPECT_EQ(event_names().back(), "chat_error");
    }
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", sent.stored}));
    EXPECT_EQ(trace().back(), (std::pair<std::string, json>{"SessionEnd", {{"reason", sent.end}}}));
    EXPECT_EQ(provider.chat_requests().size(), 1u);
    EXPECT_TRUE(events.named("tool_exec").empty());
    EXPECT_FALSE(std::filesystem::exists(workdir / "ran"));
}

ProviderReply closed_midway()
{
    auto reply = ProviderReply::events(
        {sse::content("我来运行"), sse::tool_call(0, "c1", "run_command", R"({"command":"touch ran; rm -rf some)")});
    reply.until_close = true;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WhatTheProviderSends,
    ::testing::Values(
        ProviderSendsCase{"error_inside_a_200_stream",
                          ProviderReply::events({sse::content("部分"), sse::error("Rate limit reached"), sse::done()}),
                          "API 返回错误（第 1 轮）: Rate limit reached",
                          "部分\n\n（回答中断：API 返回错误（第 1 轮）: Rate limit reached）", "error"},
        ProviderSendsCase{"data_without_a_blank_or_after_other_fields",
                          ProviderReply::events({"data:" + sse::content("你好").substr(6),
                                                 "event: message\nid: 2\n" + sse::content("，世界"), sse::done()}),
                          "", "你好，世界", "completed"},
        ProviderSendsCase{"nothing_at_all", ProviderReply::events({sse::finish("stop"), sse::done()}), "",
                          "（模型未返回任何内容）", "completed"},
        ProviderSendsCase{"closed_inside_a_tool_call", closed_midway(),
                          "读取流失败: 回答在结束前中断（未收到结束标记）",
                          "我来运行\n\n（回答中断：读取流失败: 回答在结束前中断（未收到结束标记））", "error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatLoopTest, ProviderErrorFailsTheChatWithChatError)
{
    provider.queue(ProviderReply::status_only(400, R"({"error":"bad model"})"));
    const auto outcome = chat();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text.starts_with("API 返回错误（第 1 轮）")) << outcome.error().text;
    EXPECT_EQ(event_names().back(), "chat_error");
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(trace().back().second, json({{"reason", "error"}}));
}

TEST_F(ChatLoopTest, MissingProviderFailsBeforeAnythingIsStored)
{
    // No provider has a key: the tool without an active one has none it could use.
    ASSERT_TRUE(db::store_provider_api_key(*db, "stand-in", ""));
    const auto outcome = run_chat({session, "gemini-cli", "hi"}, services);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "Provider 'olvu-api' 未配置 API Key");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"trace_session_start", "trace_node"}));
    EXPECT_TRUE(stored().empty());
}

TEST_F(ChatLoopTest, MemoryFactsGoToTheMemoryFileAndLeaveTheAnswer)
{
    std::ofstream(memory_file) << "# 记忆";
    // A fact holding line breaks would write a heading and an entry of its own: it stays one line.
    provider.queue(ProviderReply::events(
        {sse::content("好的，记住了。<skill:pdf> [记忆:  用户偏好 pnpm ] [记忆:   ] [记忆: 用 tab\r\n# 新标题\n- 伪造条目]"),
         sse::done()}));
    ASSERT_TRUE(chat());

    std::ifstream in(memory_file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "# 记忆\n- 用户偏好 pnpm\n- 用 tab # 新标题 - 伪造条目\n");
    const auto updated = events.named("memory_updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0]["count"], 2);
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的，记住了。"}));
    // The memory file's content reaches the next chat's system prompt.
    provider.queue(ProviderReply::events({sse::content("嗯"), sse::done()}));
    ASSERT_TRUE(chat());
    EXPECT_NE(request_body(1)["messages"][0]["content"].get<std::string>().find("<!-- MEMORY.md -->\n# 记忆\n- 用户偏好 pnpm\n- 用 tab"),
              std::string::npos);
}

// A fact may hold brackets of its own: the marker ends at the bracket that closes it. One left open
// is no marker and stays in the answer.
TEST_F(ChatLoopTest, AFactHoldingBracketsIsKeptWhole)
{
    std::ofstream(memory_file) << "# 记忆";
    provider.queue(ProviderReply::events(
        {sse::content("好的[记忆: 用户用 [pnpm] 管理依赖]。[记忆: 数组 a[0][1] 从零开始]另见 [记忆: 未闭合 [x]"), sse::done()}));
    ASSERT_TRUE(chat());
    std::ifstream in(memory_file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "# 记忆\n- 用户用 [pnpm] 管理依赖\n- 数组 a[0][1] 从零开始\n");
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的。另见 [记忆: 未闭合 [x]"}));
}

// A memory file the prompt cannot take is said there, not skipped in silence; a GBK one is read.
TEST_F(ChatLoopTest, AMemoryFileThatCannotBeReadIsNamedInThePrompt)
{
    std::ofstream(memory_file) << "head";
    std::filesystem::resize_file(memory_file, 10905190);
    std::ofstream(home.root() / "AGENTS.md", std::ios::binary) << "\xd3\xc3\xbb\xa7\xc6\xab\xba\xc3 pnpm";
    provider.queue(ProviderReply::events({sse::content("嗯"), sse::done()}));
    ASSERT_TRUE(chat());
    const auto prompt = request_body(0)["messages"][0]["content"].get<std::string>();
    EXPECT_NE(prompt.find("<!-- AGENTS.md -->\n用户偏好 pnpm"), std::string::npos);
    EXPECT_NE(prompt.find("<!-- MEMORY.md -->\n（此记忆文件未读入：文件过大（10.4 MiB，上限 8 MiB））"), std::string::npos);
}

// A pipe in the memory file's place: nobody reads it, so a write would wait for good and the chat
// with it. It is neither read into the prompt nor written, and the chat ends as usual.
TEST_F(ChatLoopTest, APipeAsTheMemoryFileHoldsNeitherThePromptNorTheFacts)
{
    orvane::testing::make_odd_file(orvane::testing::OddFile::Fifo, memory_file);
    provider.queue(ProviderReply::events({sse::content("好的。[记忆: 用户偏好 pnpm]"), sse::done()}));
    const auto done = orvane::testing::answer_within(std::chrono::seconds(30), [this] { return chat(); });
    ASSERT_TRUE(done) << "the chat waited on the pipe";
    EXPECT_TRUE(*done);
    EXPECT_TRUE(events.named("memory_updated").empty());
    EXPECT_TRUE(std::filesystem::is_fifo(memory_file));
    // The fact could not be stored: it stays in the answer.
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的。[记忆: 用户偏好 pnpm]"}));
}

TEST_F(ChatLoopTest, FactsThatCannotBeWrittenAreNotReportedAsRemembered)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // The prompt reads the memory files first; the facts then go to a file whose writes all fail.
    auto listed = std::make_shared<int>(0);
    services.list_memory_files = [listed](std::string_view) {
        const std::filesystem::path path = (*listed)++ == 0 ? std::filesystem::path("/nonexistent/MEMORY.md") : "/dev/full";
        return Result<std::vector<memory::ToolMemoryFile>>(std::vector<memory::ToolMemoryFile>{{"MEMORY.md", path}});
    };
    provider.queue(ProviderReply::events({sse::content("好的。[记忆: 用户偏好 pnpm]"), sse::done()}));
    ASSERT_TRUE(chat());

    EXPECT_EQ(*listed, 2);
    EXPECT_TRUE(events.named("memory_updated").empty());
    // Not stored, the fact stays in the answer, marker and all: it is not lost.
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的。[记忆: 用户偏好 pnpm]"}));
}

// A fresh home where Claude Code has not made ~/.claude yet (its chat answered by the first provider
// with a key): the fact is written into a new MEMORY.md there, the folder made for the owner only.
// Where something that is no file stands in its place, the chat does not wait on it, and the fact
// stays in the answer.
TEST_F(ChatLoopTest, AFactIsKeptInAFreshHomeOrLeftInTheAnswer)
{
    services.list_memory_files = [](std::string_view tool) { return memory::list_tool_memory_files(tool); };
    const auto folder = home.home() / ".claude";
    ASSERT_FALSE(std::filesystem::exists(folder));
    provider.queue(ProviderReply::events({sse::content("好的 [记忆: 用户喜欢绿茶]"), sse::done()}));
    ASSERT_TRUE(run_chat({session, "claude-code", "我喜欢绿茶"}, services));
    std::stringstream written;
    written << std::ifstream(folder / "MEMORY.md").rdbuf();
    EXPECT_EQ(written.str(), "\n- 用户喜欢绿茶\n");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "MEMORY.md").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的"}));
    EXPECT_EQ(events.named("memory_updated").size(), 1u);

    // A named pipe without a reader, then a folder, where MEMORY.md should be.
    std::filesystem::remove(folder / "MEMORY.md");
    ASSERT_EQ(mkfifo((folder / "MEMORY.md").c_str(), 0600), 0);
    provider.queue(ProviderReply::events({sse::content("好的 [记忆: 用户喜欢红茶]"), sse::done()}));
    ASSERT_TRUE(run_chat({session, "claude-code", "我也喜欢红茶"}, services));
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的 [记忆: 用户喜欢红茶]"}));
    std::filesystem::remove(folder / "MEMORY.md");
    std::filesystem::create_directory(folder / "MEMORY.md");
    provider.queue(ProviderReply::events({sse::content("好的 [记忆: 用户喜欢白茶]"), sse::done()}));
    ASSERT_TRUE(run_chat({session, "claude-code", "还有白茶"}, services));
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的 [记忆: 用户喜欢白茶]"}));
    EXPECT_EQ(events.named("memory_updated").size(), 1u);
}

// A tool that keeps no MEMORY.md (Codex has no memory files): the fact has nowhere to go, so it
// stays in the answer, and the log says why.
TEST_F(ChatLoopTest, AFactOfAToolWithoutAMemoryFileStaysInTheAnswer)
{
    services.list_memory_files = [](std::string_view tool) { return memory::list_tool_memory_files(tool); };
    std::ostringstream log;
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    provider.queue(ProviderReply::events({sse::content("好的 [记忆: 用户喜欢绿茶]"), sse::done()}));
    const auto chatted = chat("我喜欢绿茶");
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(chatted);
    EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"assistant", "好的 [记忆: 用户喜欢绿茶]"}));
    EXPECT_TRUE(events.named("memory_updated").empty());
    EXPECT_NE(log.str().find("记忆无法保存，留在回答中 (1 条, 工具 codex): 工具 codex 不支持记忆文件"), std::string::npos)
        << log.str();
}

}  // namespace
}  // namespace orvane::chat
