// Sub-agent runs against the loopback stand-in provider on a real database and the real tool
// dispatch: the modes with a tool round, the round limit, the loop and budget guards, the user's
// stop, the set-up and provider failures, and a delegation made by a whole chat.
#include "orchestrator/delegation.h"

#include "chat/captured_events.h"
#include "chat/loop/chat_loop.h"
#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "core/json.h"
#include "db/agent/chat_sessions.h"
#include "db/agent/tool_activity.h"
#include "db/store/database.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "db/tools/token_usage.h"
#include "db/tools/tool_api_config.h"
#include "mcp/connection_pool.h"
#include "mcp/mcp_test_home.h"
#include "mcp/registry.h"
#include "peers/provider_peer.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace orvane_test = orvane::testing;
namespace fs = std::filesystem;
using namespace orvane;
using namespace std::chrono_literals;
using orvane_test::ProviderReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace sse = orvane_test::sse;

// Builds one tool call in the chat completions shape. The arguments travel as a string holding
// JSON text, not as a nested object, so a test can pass text that is cut short or is not valid
// JSON.
json call(std::string_view id, std::string_view name, std::string_view arguments)
{
    return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

// A non-streamed chat completion: the content, the tool calls when there are any, the usage.
ProviderReply answer(std::string_view content, json calls = json::array(), std::int64_t prompt = 0, std::int64_t completion = 0)
{
    json message = {{"role", "assistant"}, {"content", content}};
    // With an empty list the key is left out altogether, so such a reply reads as a final answer
    // and ends the sub-agent's run.
    if (!calls.empty())
        message["tool_calls"] = std::move(calls);
    const json body = {{"choices", json::array({json{{"index", 0}, {"message", message}}})},
                       {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}};
    // The body goes out whole and unstreamed; tests that need the same answer in pieces take this
    // body and split it themselves.
    return ProviderReply::status_only(200, body.dump());
}

// Keeps the order in which the request offers its tools: one test compares the list with the
// whitelist element by element, another expects the delegate tool in last place. A request with no
// tools key gives an empty list.
std::vector<std::string> tool_names(const json& body)
{
    std::vector<std::string> names;
    for (const auto& tool : body.value("tools", json::array()))
        names.push_back(tool["function"]["name"]);
    return names;
}

class Delegation : public ::testing::Test {
protected:
    Delegation()
    {
        // The address is stored with a trailing slash; the plan test then expects the path
        // /v1/chat/completions, with no doubled slash in front.
        EXPECT_TRUE(db::insert_provider(*database, "stand-in", "Stand-in", provider.base_url() + "/", "", "custom"));
        EXPECT_TRUE(db::store_provider_api_key(*database, "stand-in", "sk-test"));
        EXPECT_TRUE(db::set_provider_model(*database, "stand-in", "test-model"));
        // The callback reports success and does nothing, so the switch changes the database
        // without further effects.
        EXPECT_TRUE(db::switch_tool_provider(*database, "codex", "stand-in", [](auto, const auto&) -> Result<> { return {}; }));
        fs::create_directories(work);
        std::ofstream(work / "notes.txt") << "第一行\n";
        // Relative paths in tool arguments resolve against this directory: a write to out.txt is
        // later looked for at work / "out.txt".
        EXPECT_TRUE(db::write_setting(*database, "harness_workdir", work.string()));
        // No test here answers a permission prompt, so the build runs rely on this mode to let
        // their writes through.
        EXPECT_TRUE(db::write_setting(*database, "harness_permission_mode", "auto"));
        services.db = database;
        // A short backoff and short timeouts keep a failing test brief. The test that stops a
        // waiting run raises two of these values for itself.
        services.retry.backoff_base = 5ms;
        services.refresh_timeout = 2s;
        services.request_timeout = 5s;
    }
    // The flag is held by session id outside the fixture, and the tests share one id. A flag left
    // raised would stop the next test's runs in the same process.
    ~Delegation() override { chat::clear_chat_stop_flag(session); }

    // Runs one sub-agent to its end on the calling thread and returns its report text. The ids
    // sub-c1 and c1 and the round 3 are fixed here; the expectations on events and activity rows
    // depend on them.
    std::string delegate(std::string mode, std::string task = "看看 notes.txt", std::optional<std::string> context = {})
    {
        return orchestrator::run_subagent(services, {"codex", session, "sub-c1", "c1", std::move(mode), std::move(task),
                                                     std::move(context), 3, {}})
            .text;
    }
    // A chat of the stand-in's tool that hands its delegations to real sub-agents.
    chat::ChatServices delegating_chat()
    {
        chat::ChatServices chat_services;
        chat_services.db = database;
        chat_services.retry.backoff_base = 5ms;
        chat_services.refresh_timeout = 2s;
        chat_services.delegate_tool = [] { return orchestrator::delegate_tool_schema(); };
        // The lambda captures the fixture, so the returned services must not outlive it. The
        // request is filled by position, so the order of these values must match the order of its
        // fields.
        chat_services.run_subagent = [this](const chat::DelegationRequest& d) {
            return orchestrator::run_subagent(services, {d.tool_id, d.session_id, d.subagent_id, d.call_id, d.mode, d.task,
                                                         d.context, d.round, d.stops_at_start});
        };
        return chat_services;
    }
    // The index counts the provider's chat requests in order of arrival, whether a chat or a
    // sub-agent sent them. A missing request makes at() throw, which fails the test instead of
    // reading past the end.
    json request(std::size_t index) const { return json::parse(provider.chat_requests().at(index).body); }
    // Tool calls inside a run send trace_node events too. Filtering by role leaves the run's own
    // nodes: one when it starts and one when it ends, so back() is the latest run's outcome.
    std::vector<json> run_nodes() const
    {
        std::vector<json> nodes;
        for (const auto& node : events.named("trace_node"))
            if (node["role"] == "subagent")
                nodes.push_back(node);
        return nodes;
    }

    orvane_test::TempHome home;
    orvane_test::ProviderPeer provider;
    orvane_test::CapturedEvents events;
    std::shared_ptr<db::Database> database = std::make_shared<db::Database>(db::open_app_database().value());
    // The path is made canonical because the plan test compares it as text with the directory
    // named in the system prompt; a symbolic link in the temporary path could otherwise make the
    // two differ.
    fs::path work = fs::canonical(home.root()) / "proj";
    std::string session = "sess_sub";
    orchestrator::SubagentServices services;
};

TEST_F(Delegation, PlanRunWithAToolRoundReportsItsFigures)
{
    // The spaces around the content, the task and the context are deliberate: model text is
    // expected trimmed, while task and context must arrive exactly as given.
    provider.queue(answer(" 先看看 ", json::array({call("t1", "read_file", R"({"path":"notes.txt"})")}), 100, 20));
    provider.queue(answer("  1) 读文件\n2) 完成  ", json::array(), 50, 5));
    const auto report = delegate("plan", " 做个计划 ", "  已知：有 notes.txt ");

    // The token figures are sums over both rounds: 100 + 50 prompt tokens and 20 + 5 completion
    // tokens give 150+25.
    EXPECT_EQ(report, "【子Agent(规划) 汇报｜工具调用 1 次｜耗时 0 秒｜token 150+25】\n\n1) 读文件\n2) 完成");
    ASSERT_EQ(provider.chat_requests().size(), 2u);
    EXPECT_EQ(provider.chat_requests()[0].path, "/v1/chat/completions");
    EXPECT_EQ(provider.chat_requests()[0].header("Authorization"), "Bearer sk-test");
    const auto first = request(0);
    EXPECT_EQ(first["stream"], false);
    EXPECT_EQ(first["tool_choice"], "auto");
    EXPECT_EQ(first["model"], "test-model");
    // A plan run is offered the same tools as a research run; what sets it apart is the prompt and
    // the label.
    EXPECT_EQ(tool_names(first), orchestrator::subagent_tool_whitelist("general"));
    const std::string system = first["messages"][0]["content"];
    // The match stops at the time label because the time itself changes from run to run.
    EXPECT_THAT(system, StartsWith(orchestrator::subagent_mode_prompt("plan") + "\n\n【环境】\n工作目录：" + work.string() + "\n当前时间："));
    EXPECT_THAT(system, HasSubstr("\n\n【主 Agent 提供的背景信息】\n  已知：有 notes.txt "));
    EXPECT_EQ(first["messages"][1], json({{"role", "user"}, {"content", "子任务： 做个计划 "}}));

    // The second round carries the trimmed assistant turn and the tool's real result.
    const auto messages = request(1)["messages"];
    // The four messages are the system prompt, the task, the assistant's turn and the tool's
    // result.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], json({{"role", "assistant"},
                                 {"content", "先看看"},
                                 {"tool_calls", json::array({call("t1", "read_file", R"({"path":"notes.txt"})")})}}));
    EXPECT_EQ(messages[3]["tool_call_id"], "t1");
    EXPECT_THAT(messages[3]["content"].get<std::string>(), HasSubstr("第一行"));

    const auto exec = events.named("tool_exec");
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0]["name"], "sub:plan:read_file");
    // This is the round of the delegating chat, passed in by delegate(), not the sub-agent's own
    // round, which would be 1 here.
    EXPECT_EQ(exec[0]["round"], 3);
    const auto nodes = run_nodes();
    // The start and the end of a run are two events with the same id, so the second updates the
    // first. They differ in status, and the duration stays null until the end.
    ASSERT_EQ(nodes.size(), 2u);
    for (const auto& node : nodes) {
        EXPECT_EQ(node["id"], "sub-c1");
        EXPECT_EQ(node["parent_id"], "c1");
        EXPECT_EQ(node["name"], "子Agent·规划");
        EXPECT_EQ(node["input"], " 做个计划 ");
        EXPECT_EQ(node["output"], nullptr);
        EXPECT_EQ(node["is_sidechain"], true);
        EXPECT_EQ(node["round"], 3);
    }
    EXPECT_EQ(nodes[0]["status"], "running");
    EXPECT_EQ(nodes[0]["duration_ms"], nullptr);
    EXPECT_EQ(nodes[1]["status"], "ok");
    EXPECT_TRUE(nodes[1]["duration_ms"].is_number());
    // The run's start node comes first in the unfiltered events, so the tool's node is at index 1.
    // Its id is the run's id with -t0 added for the first call, and the run is its parent.
    const auto tool_node = events.named("trace_node")[1];
    EXPECT_EQ(tool_node["id"], "sub-c1-t0");
    EXPECT_EQ(tool_node["parent_id"], "sub-c1");
    EXPECT_EQ(tool_node["status"], "ok");

    const auto rows = db::list_session_tool_activity(*database, session).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::tie(rows[0].name, rows[0].round), std::make_tuple(std::string("sub:plan:read_file"), std::int64_t(3)));
}

// Every mode that is not exactly "plan" or "build" is a research run.
TEST_F(Delegation, ModesChooseLabelPromptAndTools)
{
    // The prompt's mode is kept apart from the requested one because an unmatched mode, such as
    // PLAN, must get the general prompt.
    struct Case {
        std::string mode;
        std::string label;
        std::string prompt_mode;
        std::size_t tools;
    };
    // The match is case-sensitive: PLAN and Build fall back to research with its 7 tools, while
    // build gets 11. These counts must change along with the whitelists.
    for (const auto& [mode, label, prompt_mode, tools] :
         {Case{"general", "调研", "general", 7}, Case{"build", "执行", "build", 11}, Case{"PLAN", "调研", "general", 7},
          Case{"", "调研", "general", 7}, Case{"Build", "调研", "general", 7}}) {
        SCOPED_TRACE(mode);
        // Requests pile up across the cases, so the count before a run is the index of that run's
        // first request.
        const auto before = provider.chat_requests().size();
        provider.queue(answer("好"));
        EXPECT_THAT(delegate(mode), StartsWith(fmt::format("【子Agent({}) 汇报｜工具调用 0 次｜", label)));
        const auto body = request(before);
        EXPECT_EQ(tool_names(body).size(), tools);
        EXPECT_THAT(body["messages"][0]["content"].get<std::string>(), StartsWith(orchestrator::subagent_mode_prompt(prompt_mode)));
        EXPECT_EQ(run_nodes().back()["name"], "子Agent·" + label);
    }
    EXPECT_THAT(orchestrator::subagent_mode_prompt("plan"), HasSubstr("只给计划，不要给完整代码实现。\n\n【运行规则】\n1. "));
}

TEST_F(Delegation, BuildWritesThroughTheGateAndResearchCannotWrite)
{
    const auto write = call("w1", "write_file", R"({"path":"out.txt","content":"hi"})");
    provider.queue(answer("", json::array({write})));
    provider.queue(answer("写好了"));
    EXPECT_THAT(delegate("build"), HasSubstr("工具调用 1 次"));
    EXPECT_TRUE(fs::exists(work / "out.txt"));
    // The file from the build run has to go, or the later check that research wrote nothing would
    // find it.
    fs::remove(work / "out.txt");

    // Asked for by a research run, the tool is not in its table: answered, never run.
    provider.queue(answer("", json::array({write})));
    provider.queue(answer("不能写"));
    EXPECT_THAT(delegate("general"), HasSubstr("工具调用 1 次"));
    EXPECT_FALSE(fs::exists(work / "out.txt"));
    // Requests 0 and 1 belong to the build run, so 3 is the research run's second round. Index 3
    // in its messages is the tool result, after system, user and assistant. The unknown call still
    // counts as one in the report.
    EXPECT_EQ(request(3)["messages"][3]["content"], "未知工具: write_file");
}

TEST_F(Delegation, EighthRoundEndsTheRunWithItsContent)
{
    // Nine replies are queued though eight are used, so a run that went one round too far would
    // show as a ninth request. The path differs each time to keep the loop guard out, and the zero
    // usage keeps the budget guard out.
    for (int i = 0; i < 9; ++i)
        provider.queue(answer(fmt::format(" 第{}轮 ", i + 1), json::array({call("", "list_dir", fmt::format(R"({{"path":"{}"}})", i))})));
    EXPECT_THAT(delegate("general"), ::testing::EndsWith("工具调用 8 次｜耗时 0 秒｜token 0+0】\n\n第8轮"));
    EXPECT_EQ(provider.chat_requests().size(), 8u);
    // The calls of the eighth round are still carried out before the run ends with that round's
    // text.
    EXPECT_EQ(events.named("tool_exec").size(), 8u);
    // A call that came with an empty id is answered under the same empty id; no new one is made
    // up.
    EXPECT_EQ(request(1)["messages"][3]["tool_call_id"], "");
}

TEST_F(Delegation, LoopGuardHintsOnceThenEnds)
{
    // Three identical calls in one answer bring the hint, which follows their results in the next
    // request. The fourth, in the second answer, ends the run: 3 + 1 gives the 4 calls reported,
    // and the third reply stays in the queue.
    const auto same = call("a", "list_dir", R"({"path":"."})");
    provider.queue(answer("", json::array({same, same, same})));
    provider.queue(answer("", json::array({same})));
    provider.queue(answer("never asked"));
    EXPECT_THAT(delegate("general"), ::testing::EndsWith("工具调用 4 次｜耗时 0 秒｜token 0+0】\n\n（子Agent 未产出最终汇报）"));
    ASSERT_EQ(provider.chat_requests().size(), 2u);
    EXPECT_THAT(request(1)["messages"].back()["content"].get<std::string>(), StartsWith("【系统提示】检测到你在反复调用相同/相似的工具"));
}

TEST_F(Delegation, BudgetGuardPassesTheLimitItselfHintsAboveItThenEnds)
{
    // Each call names another path, so the loop guard stays quiet and the budget alone decides.
    auto list = [](int i) { return json::array({call("x", "list_dir", fmt::format(R"({{"path":"{}"}})", i))}); };
    // 30000 + 30000 is exactly the limit of 60000 and brings no hint. The next answer makes it
    // 60001, which brings the hint. The third adds nothing, but the total is still above the limit
    // after the hint, so the run ends there.
    provider.queue(answer("", list(1), 30000, 30000));
    provider.queue(answer("", list(2), 1, 0));
    provider.queue(answer("", list(3)));
    provider.queue(answer("never asked"));
    EXPECT_THAT(delegate("general"), HasSubstr("｜token 30001+30000】\n\n（子Agent 未产出最终汇报）"));
    ASSERT_EQ(provider.chat_requests().size(), 3u);
    const std::string hint = "【系统提示】Token 预算（60000）已用尽，请立即基于已有结果总结并结束，不要再调用任何工具。";
    EXPECT_NE(request(1)["messages"].back()["content"], hint);
    EXPECT_EQ(request(2)["messages"].back()["content"], hint);
}

TEST_F(Delegation, UserStopBeforeARoundAndBeforeATool)
{
    chat::set_chat_stop_flag(session, true);
    // A run stopped before its first round gets the longer text, telling the main agent to wait
    // for the user; one stopped later, before a tool, gets the short text below.
    EXPECT_EQ(delegate("general"), "【子Agent 被用户中止】未完成，主 Agent 请勿基于本结果继续，等待用户指示。");
    EXPECT_TRUE(provider.chat_requests().empty());
    // A run that is stopped before any request still closes its trace node, with status error.
    EXPECT_EQ(run_nodes().back()["status"], "error");
    // The flag must come down again, or the next run would end before it asked the provider
    // anything.
    chat::set_chat_stop_flag(session, false);

    // Raised while the first answer is on its way: that answer is read, its tool is not run.
    const std::string body = answer("", json::array({call("t", "list_dir", "{}")}), 7, 1).body;
    // Sending the body in two pieces with a pause between them leaves time to raise the flag after
    // the request has arrived and before the answer is complete.
    auto slow = ProviderReply::events({body.substr(0, 10), body.substr(10)});
    slow.chunk_delay = 300ms;
    provider.queue(slow);
    std::thread stopper([&] {
        // The result is ignored on purpose of the flow: the flag goes up even when the wait runs
        // out, so the run is told to stop in either case.
        orvane_test::eventually(5s, [&] { return !provider.chat_requests().empty(); });
        chat::set_chat_stop_flag(session, true);
    });
    EXPECT_EQ(delegate("general"), "【子Agent 被用户中止】未完成。");
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the process.
    stopper.join();
    EXPECT_TRUE(events.named("tool_exec").empty());
    // The answer that was read was paid for: it counts.
    EXPECT_EQ(db::token_usage_for_tool(*database, "codex").value().total, 8);
}

// Raised while a sub-agent's MCP call runs: the call ends within a second, and so does the run.
TEST_F(Delegation, UserStopEndsARunningMcpCall)
{
    // The list is read in full before anything is removed, and removing these servers leaves the
    // one inserted below as the only one.
    const auto seeded_servers = db::list_mcp_servers(*database).value();
    for (const auto& seeded : seeded_servers)
        ASSERT_TRUE(db::remove_mcp_server(*database, seeded.id));
    const auto calls = home.root() / "calls";
    // The test server notes its calls in this file. The stopper waits for the line "call sleep",
    // so the flag goes up once the call is really running and not while the server is still
    // starting.
    ASSERT_TRUE(db::insert_mcp_server(*database, "c", orvane_test::counter({}, calls)));
    services.mcp = mcp::new_mcp_registry();
    provider.queue(answer("", json::array({call("m", "mcp__c__sleep", R"({"ms":60000})")}), 7, 1));
    std::chrono::steady_clock::time_point stopped_at{};
    std::thread stopper([&] {
        orvane_test::eventually(20s, [&] {
            std::ifstream in(calls);
            std::string line;
            return std::getline(in, line) && line == "call sleep";
        });
        // Written by the stopper and read by the test after join(), which orders the two accesses
        // without a lock. The end time is taken before the join so that the join does not count.
        stopped_at = std::chrono::steady_clock::now();
        chat::set_chat_stop_flag(session, true);
    });
    const auto report = delegate("general");
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    // The pool is shared by the whole process and outlives the fixture, so its connections are
    // closed here, before the temporary home goes away.
    mcp::McpConnectionPool::shared().close_all();
    EXPECT_THAT(report, StartsWith("【子Agent 被用户中止】"));
    EXPECT_LT(ended - stopped_at, 30s) << "the call ran on after the stop";  // it would run 60 s
}

// Raised while the provider has not begun its answer (a long one may take it minutes), or while a
// retry waits: the sub-agent ends at once, not at the request's time limit.
TEST_F(Delegation, UserStopEndsAWaitForTheAnswer)
{
    // Both waits are far longer than the 5 s allowed below, so a run that sat out the time limit
    // or the backoff could not pass.
    services.request_timeout = 60s;
    services.retry.backoff_base = 30s;
    auto quiet = answer("迟到的汇报", json::array(), 1, 1);
    quiet.delay = 60s;
    for (const auto& [name, reply] : {std::pair{"before_the_answer", quiet},
                                      std::pair{"before_a_retry", ProviderReply::status_only(503, "busy")}}) {
        SCOPED_TRACE(name);
        // The previous case leaves the flag raised; without this the second run would end before
        // sending its request.
        chat::set_chat_stop_flag(session, false);
        // As the default reply it would also serve a further attempt, so the request count at the
        // end shows whether one was made.
        provider.set_default(reply);
        const auto asked = provider.chat_requests().size();
        std::thread stopper([&] {
            if (orvane_test::eventually(5s, [&] { return provider.chat_requests().size() == asked + 1; }))
                chat::set_chat_stop_flag(session, true);
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(delegate("general"), "【子Agent 被用户中止】未完成，主 Agent 请勿基于本结果继续，等待用户指示。");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        stopper.join();
        EXPECT_EQ(provider.chat_requests().size(), asked + 1);
    }
}

TEST_F(Delegation, SetUpAndProviderFailuresBecomeTexts)
{
    // A tool whose provider has no key.
    ASSERT_TRUE(db::switch_tool_provider(*database, "gemini-cli", "kimi", [](auto, const auto&) -> Result<> { return {}; }));
    // Called directly because delegate() is bound to the codex tool. The expected text takes its
    // ending from the same configuration lookup, so the test does not depend on that wording.
    EXPECT_EQ(orchestrator::run_subagent(services, {"gemini-cli", session, "sub-c1", "c1", "general", "t", {}, 1, {}}).text,
              "【子Agent 启动失败】读取 API 配置失败：" + db::get_tool_api_config(*database, "gemini-cli").error().text);
    EXPECT_EQ(run_nodes().back()["status"], "error");

    struct Case {
        ProviderReply reply;
        std::string expected;
    };
    // The reply sends the start of a JSON body and then drops the connection, which must read as a
    // failed request and not as a parse error.
    auto broken = ProviderReply::events({R"({"choices":)"});
    broken.break_off = true;
    // An object without choices is not an error: it gives a normal report with the placeholder
    // text. The texts are matched by their beginning because what follows for a parse or
    // connection failure is not fixed here.
    for (auto& [reply, expected] :
         std::vector<Case>{{ProviderReply::status_only(401, "bad key"), "【子Agent API 错误（第 1 轮）】：bad key"},
                           {ProviderReply::status_only(200, "not json"), "【子Agent 响应解析失败】："},
                           {ProviderReply::status_only(200, "{}"), "【子Agent(调研) 汇报｜工具调用 0 次｜耗时 0 秒｜token 0+0】\n\n（子Agent 未产出最终汇报）"},
                           {broken, "【子Agent 请求失败（第 1 轮）】："}}) {
        SCOPED_TRACE(expected);
        provider.queue(reply);  // none of these is retried
        EXPECT_THAT(delegate("general"), StartsWith(expected));
    }
}

// The provider's words reach the chat's model whatever their form: a refusal is the report, an
// error body sent with 200 is the provider's error.
TEST_F(Delegation, RefusalsAndErrorBodiesAreTheProvidersWords)
{
    provider.queue(ProviderReply::status_only(
        200, R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"这个我不能做"},"finish_reason":"stop"}]})"));
    EXPECT_THAT(delegate("general"), ::testing::EndsWith("\n\n这个我不能做"));
    // Of the typed parts, the text part alone forms the report: it follows the blank line
    // directly, with no thinking in between.
    provider.queue(ProviderReply::status_only(
        200, R"({"choices":[{"message":{"content":[{"type":"thinking","thinking":"想"},{"type":"text","text":"类型化的汇报"}]}}]})"));
    EXPECT_THAT(delegate("general"), ::testing::EndsWith("\n\n类型化的汇报"));
    provider.queue(ProviderReply::status_only(200, R"({"error":{"message":"余额不足","code":"insufficient_quota"}})"));
    EXPECT_EQ(delegate("general"), "【子Agent API 错误（第 1 轮）】：余额不足");
    // A relay that streams though no stream was asked for: its events are the answer, and the
    // chat's shown text is left alone.
    provider.queue(ProviderReply::events({sse::content("流式"), sse::content("汇报"), sse::usage(4, 2, 6), sse::done()}));
    EXPECT_EQ(delegate("general"), "【子Agent(调研) 汇报｜工具调用 0 次｜耗时 0 秒｜token 4+2】\n\n流式汇报");
    EXPECT_TRUE(events.named("chat_token").empty());
    // An error event after some text turns the whole answer into an error; the half already
    // received is not reported.
    provider.queue(ProviderReply::events({sse::content("半"), sse::error("Rate limit reached")}));
    EXPECT_EQ(delegate("general"), "【子Agent API 错误（第 1 轮）】：Rate limit reached");
}

// A call cut by the answer's length limit, and one whose arguments are no JSON object, do not run;
// the model hears why and the run goes on.
TEST_F(Delegation, CutAndBrokenCallsDoNotRun)
{
    // answer() sets no finish reason, so its body is parsed again to add one. The arguments break
    // off inside the content string, as they would at a length limit.
    json cut = json::parse(answer("", json::array({call("t1", "write_file", R"({"path":"cut.txt","content":"半)")})).body);
    cut["choices"][0]["finish_reason"] = "length";
    provider.queue(ProviderReply::status_only(200, cut.dump()));
    // Two objects back to back: each is valid alone, but together they are not one JSON value. A
    // parser that took the first and ignored the rest would write a.txt.
    provider.queue(answer("", json::array({call("t2", "write_file", R"({"path":"a.txt"}{"path":"b.txt"})")})));
    provider.queue(answer("完成"));
    EXPECT_THAT(delegate("build"), ::testing::EndsWith("\n\n完成"));
    EXPECT_FALSE(fs::exists(work / "cut.txt"));
    EXPECT_FALSE(fs::exists(work / "a.txt"));
    const auto messages = request(2)["messages"];
    // The last three messages are the result for t1, the assistant's second turn and the result
    // for t2, so size - 3 is the answer to the cut call.
    const auto& first = messages[messages.size() - 3];
    const auto& second = messages.back();
    EXPECT_EQ(first["tool_call_id"], "t1");
    EXPECT_NE(first["content"].get<std::string>().find("未执行"), std::string::npos) << first;
    EXPECT_EQ(second["tool_call_id"], "t2");
    EXPECT_NE(second["content"].get<std::string>().find("参数不是有效的 JSON"), std::string::npos) << second;
}

TEST_F(Delegation, SwitchedOffCapabilityStartsNothing)
{
    // The refusal comes before the run's start node and before the first request, so there is no
    // trace of a run at all, unlike a set-up failure, which does send a node.
    ASSERT_TRUE(db::write_setting(*database, "capability_deny", R"(["subagent.spawn"])"));
    EXPECT_THAT(delegate("build"), StartsWith("用户拒绝了"));
    EXPECT_TRUE(provider.chat_requests().empty());
    EXPECT_TRUE(events.named("trace_node").empty());
}

TEST_F(Delegation, AChatHandsTheReportToItsModel)
{
    const auto chat_session = db::insert_chat_session(*database, "codex", std::nullopt).value().id;
    // Replies are handed out in order across both loops: the chat's streamed delegation, the
    // sub-agent's two plain answers, then the chat's streamed closing text. A different order
    // would feed one loop the other's reply.
    provider.queue(ProviderReply::events(
        {sse::tool_call(0, "d1", "delegate_agent", R"({"mode":"build","task":"写 out.txt"})"), sse::done()}));
    provider.queue(answer("", json::array({call("w1", "write_file", R"({"path":"out.txt","content":"hi"})")}), 15000, 1500));
    provider.queue(answer("已写好", json::array(), 5000, 500));
    provider.queue(ProviderReply::events({sse::content("完成") + sse::usage(300, 40, 340), sse::done()}));

    const auto chat_services = delegating_chat();
    ASSERT_TRUE(chat::run_chat({chat_session, "codex", "帮我写文件"}, chat_services));

    ASSERT_EQ(provider.chat_requests().size(), 4u);
    EXPECT_EQ(tool_names(request(0)).back(), "delegate_agent");
    EXPECT_EQ(request(1)["stream"], false);
    const auto tool_message = request(3)["messages"].back();
    EXPECT_EQ(tool_message["tool_call_id"], "d1");
    EXPECT_THAT(tool_message["content"].get<std::string>(), StartsWith("【子Agent(执行) 汇报｜工具调用 1 次｜"));
    EXPECT_TRUE(fs::exists(work / "out.txt"));
    const auto rows = db::list_session_tool_activity(*database, chat_session).value();
    // The sub-agent's write is recorded while the delegation is still running, so its row comes
    // before the delegation's own. Its round is the chat's round, 1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::tie(rows[0].name, rows[0].round), std::make_tuple(std::string("sub:build:write_file"), std::int64_t(1)));
    EXPECT_EQ(rows[1].name, "delegate_agent");
    EXPECT_EQ(run_nodes().front()["parent_id"], "d1");
    // The usage figures hold what the sub-agent cost beside the chat's own answer.
    const auto usage = db::token_usage_for_tool(*database, "codex").value();
    // Input is 15000 + 5000 + 300 = 20300 and output is 1500 + 500 + 40 = 2040. The chat's first
    // answer carries no usage and adds nothing.
    EXPECT_EQ(std::tie(usage.input, usage.output, usage.total), std::make_tuple(20300, 2040, 22340));
}

// The chat's token budget holds what its sub-agents cost: delegations that each stay within the
// sub-agent's own budget still bring the chat to its hint, and then to its end.
TEST_F(Delegation, TheChatsBudgetCountsTheSubAgentsTokens)
{
    const auto chat_session = db::insert_chat_session(*database, "codex", std::nullopt).value().id;
    // 50,000 tokens a delegation: past 200,000 after the fourth, whose hint the fifth round ignores.
    for (int round = 1; round <= 5; ++round) {
        // The task text changes with the round, so the chat does not see the same call repeated.
        const auto task = json{{"mode", "general"}, {"task", fmt::format("调研第 {} 处", round)}}.dump();
        // With the chat's own 20 tokens a round comes to 50020: 150060 after three rounds, 200080
        // after four. The hint therefore falls after the fourth round and the end in the fifth.
        provider.queue(ProviderReply::events(
            {sse::tool_call(0, fmt::format("d{}", round), "delegate_agent", task), sse::usage(10, 10, 20), sse::done()}));
        provider.queue(answer("查到了", json::array(), 45000, 5000));
    }
    provider.queue(ProviderReply::events({sse::content("不该到这里"), sse::done()}));

    const auto chat_services = delegating_chat();
    ASSERT_TRUE(chat::run_chat({chat_session, "codex", "调研五遍"}, chat_services));

    const auto stored = db::list_chat_messages(*database, chat_session).value();
    // The forced end is stored as the chat's last message, so it remains in the conversation's
    // history.
    EXPECT_EQ(stored.back().content, "（对话已结束：Token 用量超过预算 200000，已强制结束）");
    std::size_t hints = 0;
    const auto lines = chat::replay_session_trace(chat_session).value();
    for (const auto& line : lines)
        if (line["kind"] == "TokenBudget")
            ++hints;
    EXPECT_EQ(hints, 1u);
    // Five rounds with two requests each, one by the chat and one by its sub-agent, make 10; the
    // eleventh reply stays in the queue.
    EXPECT_EQ(provider.chat_requests().size(), 10u) << "the chat went on past its budget";
}

}  // namespace
