// The multi-agent discussion against the loopback stand-in provider on a real database: answers in
// the order of the ids, one failing agent beside working ones, the stream rules, and the summary.
#include "orchestrator/discussion.h"

#include "core/json.h"
#include "db/agent/multiagent.h"
#include "db/store/database.h"
#include "db/tools/providers.h"
#include "db/tools/token_usage.h"
#include "db/tools/tool_api_config.h"
#include "peers/provider_peer.h"
#include "support/eventually.h"
#include "support/temp_home.h"

#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace orvane_test = orvane::testing;
using namespace orvane;
using orvane_test::ProviderReply;
namespace sse = orvane_test::sse;

class Discussion : public ::testing::Test {
protected:
    Discussion()
    {
        // The two added slashes are there for the path check in the first test, which expects a
        // single clean "/v1/chat/completions".
        EXPECT_TRUE(db::insert_provider(database, "stand-in", "Stand-in", provider.base_url() + "//", "", "custom"));
        EXPECT_TRUE(db::store_provider_api_key(database, "stand-in", "sk-test"));
        EXPECT_TRUE(db::set_provider_model(database, "stand-in", "test-model"));
        // The callback does nothing and returns success, so a switch here changes only what the
        // database holds.
        for (const char* tool : {"codex", "claude-code"})
            EXPECT_TRUE(db::switch_tool_provider(database, tool, "stand-in", [](auto, const auto&) -> Result<> { return {}; }));
        // gemini-cli's provider has no key.
        EXPECT_TRUE(db::switch_tool_provider(database, "gemini-cli", "kimi", [](auto, const auto&) -> Result<> { return {}; }));
    }

    // The order of these members matters. They are built from top to bottom, so the home stands
    // before open_app_database(), which is given no path, and they are destroyed in reverse, so
    // the database goes before the home.
    orvane_test::TempHome home;
    orvane_test::ProviderPeer provider;
    db::Database database = db::open_app_database().value();
};

TEST_F(Discussion, EveryToolAnswersInItsPlaceAndAFailureStaysInItsOwnResult)
{
    provider.set_default(ProviderReply::events({sse::content("同意"), sse::done()}));
    // gemini-cli's provider has no key.
    const auto results = orchestrator::run_subagents(database, " 任务 ", {"codex", "gemini-cli", "codex", "grok-build"});
    // There is one result per id given, the failed one included, and the repeated "codex" is
    // answered twice instead of being merged.
    ASSERT_EQ(results.size(), 4u);
    // Dumping an ordered_json fixes the order of the fields as well as their values, and shows
    // that an absent error is written as null instead of being left out.
    EXPECT_EQ(ordered_json(results[0]).dump(), R"({"tool_id":"codex","agent_name":"Codex","content":"同意","error":null})");
    EXPECT_EQ(results[1].agent_name, "Gemini");
    // The expected text is taken from the config lookup itself, so the test holds that the
    // lookup's error arrives unchanged, without fixing its wording here.
    EXPECT_EQ(results[1].error, db::get_tool_api_config(database, "gemini-cli").error().text);
    EXPECT_EQ(results[1].content, "");
    EXPECT_EQ(results[2].content, "同意");
    // grok-build has no provider of its own: the first enabled one with a key answers for it.
    EXPECT_EQ(results[3].agent_name, "grok-build");
    EXPECT_EQ(results[3].content, "同意");

    const auto requests = provider.chat_requests();
    // Four agents make three requests, because gemini-cli fails at its configuration. The checks
    // on requests[0] hold whichever agent sent it, since the three share the key, the model and
    // the prompt.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");  // trailing slashes of the base URL dropped
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    const auto body = json::parse(requests[0].body);
    // Both sides are parsed, so key order and spacing don't count, but an extra or missing field
    // fails the comparison. The spaces around the task must survive. The system prompt is pasted
    // into the JSON as it is, so a quote, backslash or line break in it would need escaping here
    // first. Doubled braces are fmt's way to write one.
    EXPECT_EQ(body, json::parse(fmt::format(R"({{"model":"test-model","messages":[{{"role":"system","content":"{}"}},)"
                                            R"({{"role":"user","content":" 任务 "}}],"stream":true,"stream_options":{{"include_usage":true}}}})",
                                            orchestrator::discussion_system_prompt)));
    // An empty list of agents gives an empty list of results.
    EXPECT_TRUE(orchestrator::run_subagents(database, "x", {}).empty());
}

// What each agent's provider reports counts in that tool's usage figures, as a chat's tokens do;
// an agent that asked nothing counts nothing.
TEST_F(Discussion, TheTokensEachAgentsProviderReportsCountInItsTool)
{
    provider.set_default(ProviderReply::events({sse::content("同意"), sse::usage(20000, 2000, 22000), sse::done()}));
    const auto results = orchestrator::run_subagents(database, "任务", {"codex", "claude-code", "gemini-cli"});
    ASSERT_EQ(results.size(), 3u);
    for (const char* tool : {"codex", "claude-code"}) {
        SCOPED_TRACE(tool);
        // Both tools share one provider, yet each has exactly one report of 20000 + 2000 = 22000.
        // Counting by provider instead of by tool would show 44000.
        const auto sums = db::token_usage_for_tool(database, tool).value();
        EXPECT_EQ(std::tie(sums.input, sums.output, sums.total), std::make_tuple(20000, 2000, 22000));
    }
    // A tool without any usage still gives a value, with a total of zero, so value() can be called
    // on it.
    EXPECT_EQ(db::token_usage_for_tool(database, "gemini-cli").value().total, 0);

    // The summary is the main tool's exchange: its tokens count there.
    provider.set_default(ProviderReply::events({sse::content("结论"), sse::usage(300, 40, 340), sse::done()}));
    ASSERT_TRUE(orchestrator::summarize_discussion(database, "任务", results, "codex"));
    // 22000 from codex's own answer plus 340 from the summary makes 22340.
    EXPECT_EQ(db::token_usage_for_tool(database, "codex").value().total, 22340);
}

// The user's stop: the agent that had answered keeps its answer, the one still streaming ends
// within a second with what it had sent, and nothing waits for the provider's 120 s.
TEST_F(Discussion, AStopEndsTheDiscussionWithTheAnswersThatCame)
{
    using namespace std::chrono;
    using namespace std::chrono_literals;
    // Written by the peer's thread and read by the stopper, while stop_raised is written by the
    // stopper and read through the stop callable, so both are atomic. raised_at can be a plain
    // value because it is read only after stopper.join().
    std::atomic<bool> piece_sent{false};
    std::atomic<bool> stop_raised{false};
    steady_clock::time_point raised_at;
    // A second peer gives claude-code a timing of its own while codex is answered at once. It is
    // declared after piece_sent, which its handler sets by reference, so the peer is destroyed
    // before the flag.
    orvane_test::ProviderPeer slow;
    EXPECT_TRUE(db::insert_provider(database, "slow", "Slow", slow.base_url(), "", "custom"));
    EXPECT_TRUE(db::store_provider_api_key(database, "slow", "sk-slow"));
    EXPECT_TRUE(db::set_provider_model(database, "slow", "slow-model"));
    EXPECT_TRUE(db::switch_tool_provider(database, "claude-code", "slow", [](auto, const auto&) -> Result<> { return {}; }));
    provider.set_default(ProviderReply::events({sse::content("同意"), sse::done()}));
    slow.http().on("POST", "/v1/chat/completions", [&](const orvane_test::PeerRequest&, orvane_test::PeerResponse& response) {
        response.headers = {{"Content-Type", "text/event-stream"}};
        response.stream = [&](orvane_test::ChunkWriter& writer) {
            // The quick agent's answer is in long before this one speaks.
            if (!writer.pause(1s) || !writer.send(sse::content("一半")))
                return;
            // Set only once send() has succeeded. That means the bytes went to the socket, not
            // that the client has read them, which is why the stopper still waits 500 ms.
            piece_sent = true;
            writer.pause(60s);
        };
    });
    // If the piece does not come within 10 s the stop is raised all the same, so the test then
    // fails on its checks instead of sitting out the long pause. raised_at is taken before the
    // flag is set, so the measured time covers the whole reaction.
    std::thread stopper([&] {
        // Time for the piece to cross the loopback before the stop.
        if (orvane_test::eventually(10s, [&] { return piece_sent.load(); }))
            std::this_thread::sleep_for(500ms);
        raised_at = steady_clock::now();
        stop_raised = true;
    });
    const auto results = orchestrator::run_subagents(database, "任务", {"codex", "claude-code"}, [&] { return stop_raised.load(); });
    // Taken before the join, so that only the time of run_subagents is measured.
    const auto returned = steady_clock::now();
    stopper.join();
    EXPECT_LT(returned - raised_at, 30s) << "the stream was waited out";  // it pauses 60 s
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].content, "同意");
    EXPECT_FALSE(results[0].error);
    // A stopped agent carries both: the text received so far and the error that marks it as
    // incomplete.
    EXPECT_EQ(results[1].content, "一半");
    EXPECT_EQ(results[1].error, orchestrator::discussion_stopped_text);
    // An agent that starts after the stop asks nothing.
    EXPECT_EQ(orchestrator::run_discussion_agent(database, "codex", "p", "t", [] { return true; }).error,
              orchestrator::discussion_stopped_text);
    // The one request is codex's from the discussion. The call made with the stop already raised
    // added none, and claude-code's went to the other peer.
    EXPECT_EQ(provider.chat_requests().size(), 1u);
}

TEST_F(Discussion, StreamRulesForLinesReasoningAndDone)
{
    // Only complete lines with the lower-case field "data:" count, with or without a space after
    // the colon, and one that is not JSON is skipped without an error. "好" stands after "[DONE]"
    // and is still read, so the marker does not cut off the lines behind it. The last line has no
    // line break, so "lost" is dropped.
    const std::string stream = "event: x\n: comment\nDATA: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n"
                               "data:{\"choices\":[{\"delta\":{\"content\":null,\"reasoning_content\":\"想\"}}]}\n"
                               "data: {\"choices\":[{\"delta\":{\"content\":\"\",\"reasoning_content\":\"hidden\"}}]}\n"
                               "data: not json\ndata: [DONE]\n"
                               "data: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}\n"
                               "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}";
    // Cut inside a line and inside a UTF-8 character.
    provider.queue(ProviderReply::events(sse::split_at(stream, {30, 131, 132})));
    const auto result = orchestrator::run_discussion_agent(database, "codex", "p", "t");
    EXPECT_FALSE(result.error);
    // The reasoning is the model's thinking, not its answer.
    EXPECT_EQ(result.content, "好");
}

// Every answer and every error the provider sent, in whatever form, reaches the result.
TEST_F(Discussion, EveryFormOfAnAnswerIsRead)
{
    // content and error are checked separately, because a reply may give text, an error or both.
    // An empty error means that the agent must report none.
    struct Case {
        const char* name;
        ProviderReply reply;
        std::string content;
        std::optional<std::string> error;
    };
    // Builds a reply with status 200 that is not an event stream. Assigning headers replaces the
    // whole list, so the given Content-Type is the only one left in it.
    const auto plain = [](std::string type, std::string body) {
        auto reply = ProviderReply::status_only(200, std::move(body));
        reply.headers = {{"Content-Type", std::move(type)}};
        return reply;
    };
    // Two outcomes are easy to mix up. A refusal and an answer cut by length count as answers, the
    // latter with a note appended to its text and no error, while reasoning alone counts as
    // nothing and gives the same error as an empty stream. With typed pieces only the "text" part
    // is kept. A 200 that is no stream is still read for a whole completion or an error message,
    // and otherwise quoted with its content type.
    const std::vector<Case> cases = {
        {"refusal", ProviderReply::events({sse::delta({{"content", nullptr}, {"refusal", "无法回答"}}), sse::done()}), "无法回答", {}},
        {"typed_pieces",
         ProviderReply::events({sse::delta({{"content", nlohmann::json::array({{{"type", "thinking"}, {"thinking", "嗯"}},
                                                                              {{"type", "text"}, {"text", "答"}}})}}),
                                sse::done()}),
         "答", {}},
        {"only_reasoning",
         ProviderReply::events({sse::delta({{"content", nullptr}, {"reasoning_content", "想了想"}}), sse::finish("stop")}), "",
         "模型未返回任何内容"},
        {"nothing", ProviderReply::events({sse::finish("stop")}), "", "模型未返回任何内容"},
        {"lone_carriage_returns", ProviderReply::events({sse::with_cr(sse::content("一") + sse::content("二")), sse::with_cr(sse::done())}),
         "一二", {}},
        {"cut_by_length", ProviderReply::events({sse::content("半截"), sse::finish("length")}),
         "半截\n\n【回答达到长度上限，在此截断（finish_reason: length）】", {}},
        {"whole_completion",
         plain("application/json", R"({"choices":[{"message":{"content":"整段"},"finish_reason":"stop"}]})"), "整段", {}},
        {"error_body", plain("application/json", R"({"error":{"message":"余额不足","type":"insufficient_quota"}})"), "",
         "API 返回错误: 余额不足"},
        {"page", plain("text/html", "<html>portal</html>"), "",
         "服务器返回的不是事件流（Content-Type: text/html）: <html>portal</html>"},
    };
    for (const auto& [name, reply, content, error] : cases) {
        SCOPED_TRACE(name);
        // One reply is queued for the one request that follows, which keeps replies and cases in
        // step.
        provider.queue(reply);
        const auto result = orchestrator::run_discussion_agent(database, "codex", "p", "t");
        EXPECT_EQ(result.content, content);
        EXPECT_EQ(result.error, error);
    }
    // A summary of nothing is no summary.
    provider.queue(ProviderReply::events({sse::delta({{"reasoning_content", "想"}}), sse::done()}));
    // The empty list of results is not what fails here: the request is sent, and the error is the
    // one for a reply without answer text.
    const auto summary = orchestrator::summarize_discussion(database, "t", {}, "codex");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().text, "模型未返回任何内容");
}

TEST_F(Discussion, ErrorsOfTheProvider)
{
    // For a status that is not a success, the body of the reply becomes the text after the fixed
    // prefix.
    provider.queue(ProviderReply::status_only(401, "bad key"));
    EXPECT_EQ(orchestrator::run_discussion_agent(database, "codex", "p", "t").error, "API 返回错误: bad key");

    // A cut answer keeps what came, named as cut: dropped mid-body, or ended (at a closed
    // connection, without chunked coding or a length) before "[DONE]" or a finish reason.
    ProviderReply broken = ProviderReply::events({sse::content("半")});
    broken.break_off = true;
    provider.queue(broken);
    ProviderReply closed = ProviderReply::events({sse::content("半")});
    closed.until_close = true;
    provider.queue(closed);
    // The names follow the order in which the two replies were queued, so a failure is traced to
    // the right one.
    for (const char* cut : {"dropped", "closed"}) {
        SCOPED_TRACE(cut);
        const auto partial = orchestrator::run_discussion_agent(database, "codex", "p", "t");
        ASSERT_TRUE(partial.error);
        // Only the prefix is compared, since the two cases break in different ways and the rest of
        // the text may differ.
        EXPECT_TRUE(partial.error->starts_with("回答中断: ")) << *partial.error;
        EXPECT_EQ(partial.content, "半");
    }
    // A finish reason ends an answer as well as "[DONE]" does.
    provider.queue(ProviderReply::events({sse::content("整"), sse::finish("stop")}));
    const auto whole = orchestrator::run_discussion_agent(database, "codex", "p", "t");
    EXPECT_FALSE(whole.error);
    EXPECT_EQ(whole.content, "整");
    // A relay's failure inside a 200 stream is the agent's error.
    provider.queue(ProviderReply::events({sse::content("半"), sse::error("Rate limit reached"), sse::done()}));
    const auto refused = orchestrator::run_discussion_agent(database, "codex", "p", "t");
    // The error stands although "[DONE]" follows it, and the text that came before it is kept.
    EXPECT_EQ(refused.error, "API 返回错误: Rate limit reached");
    EXPECT_EQ(refused.content, "半");

    // A line that never ends is not gathered without bound.
    provider.queue(ProviderReply::events(std::vector<std::string>(12, "data: " + std::string(1u << 20, 'x'))));
    EXPECT_EQ(orchestrator::run_discussion_agent(database, "codex", "p", "t").error, "API 响应的一行超过 8 MiB");

    // Nothing is expected to listen on port 1, so the connection itself fails. The provider goes
    // to opencode, which leaves the tools set up by the fixture as they were.
    EXPECT_TRUE(db::insert_provider(database, "dead", "Dead", "http://127.0.0.1:1/v1", "", "custom"));
    EXPECT_TRUE(db::store_provider_api_key(database, "dead", "sk-x"));
    EXPECT_TRUE(db::set_provider_model(database, "dead", "m"));
    EXPECT_TRUE(db::switch_tool_provider(database, "opencode", "dead", [](auto, const auto&) -> Result<> { return {}; }));
    const auto dead = orchestrator::run_discussion_agent(database, "opencode", "p", "t");
    ASSERT_TRUE(dead.error);
    EXPECT_TRUE(dead.error->starts_with("请求 API 失败: ")) << *dead.error;
}

TEST_F(Discussion, TheSummaryPutsEveryAnswerUnderItsName)
{
    // The fields are, in order, tool id, agent name, content and error.
    const std::vector<orchestrator::SubAgentResult> results = {{"codex", "Codex", "A", std::nullopt},
                                                               {"gemini-cli", "Gemini", "", std::string("失败了")}};
    // A section is the heading, a line break, the content and a line break. Sections are separated
    // by one more break, and two breaks precede the closing text. Gemini has no content, so its
    // heading is followed by 2 + 2 = 4 breaks. Its error is not passed on to the summary.
    EXPECT_EQ(orchestrator::summary_request("任务", results),
              "你是一个多Agent协作系统的最终汇总Agent。下面是多个子Agent对同一个任务给出的独立回答。\n\n任务：任务\n\n各子Agent回答如下：\n"
              "### Agent: Codex\nA\n\n### Agent: Gemini\n\n\n\n请综合以上所有回答，去重、补充、权衡，给出一份最终的综合方案/结论。"
              "要求：结构清晰、可直接落地执行、直接给结论，不要重复罗列各Agent原话。");
    // Without sections, the break after the list's introduction and the two before the closing
    // text remain, three in all.
    EXPECT_NE(orchestrator::summary_request("t", {}).find("各子Agent回答如下：\n\n\n请综合"), std::string::npos);

    // An answer that came cut is named so, for the summary not to weigh it as whole.
    const std::vector<orchestrator::SubAgentResult> with_cut = {{"codex", "Codex", "一半", std::string("回答中断: 超时")}};
    // The note appears when an error comes together with some content, unlike Gemini's error
    // above, which came with none.
    EXPECT_NE(orchestrator::summary_request("t", with_cut).find("### Agent: Codex（回答中断: 超时，以下为不完整的回答）\n一半\n"),
              std::string::npos);
    // A cut summary is no summary.
    ProviderReply cut = ProviderReply::events({sse::content("半个结论")});
    cut.until_close = true;
    provider.queue(cut);
    const auto half = orchestrator::summarize_discussion(database, "任务", results, "codex");
    ASSERT_FALSE(half);
    EXPECT_TRUE(half.error().text.starts_with("回答中断: ")) << half.error().text;

    provider.queue(ProviderReply::events({sse::content("结论"), sse::done()}));
    EXPECT_EQ(orchestrator::summarize_discussion(database, "任务", results, "codex").value(), "结论");
    // The peer also logged the request whose reply was cut, so the last entry is the one that
    // succeeded.
    const auto request = json::parse(provider.chat_requests().back().body);
    EXPECT_EQ(request["messages"][0]["content"], orchestrator::summary_system_prompt);
    EXPECT_EQ(orchestrator::summarize_discussion(database, "任务", results, "gemini-cli").error().text,
              db::get_tool_api_config(database, "gemini-cli").error().text);
}

TEST_F(Discussion, StoredDiscussionsRoundTripAndDeleteTogether)
{
    // The unknown field "extra" does not make the reading fail.
    const auto session = db::read_multiagent_session(
        json{{"id", "ma_1"}, {"task", "t"}, {"main_tool_id", "codex"}, {"created_at", 5}, {"updated_at", 5}, {"extra", 1}});
    ASSERT_TRUE(session);
    const auto answer = db::read_multiagent_result(json{{"id", "ma_1_r0"}, {"session_id", "ma_1"}, {"tool_id", "codex"},
                                                        {"agent_name", "Codex"}, {"content", "A"}, {"is_summary", false},
                                                        {"created_at", 5}});
    ASSERT_TRUE(answer);
    // A missing "error" reads as no error, and the summary below shows that an explicit null is
    // accepted too.
    EXPECT_FALSE(answer->error);
    const auto summary = db::read_multiagent_result(json{{"id", "ma_1_sum"}, {"session_id", "ma_1"}, {"tool_id", "codex"},
                                                         {"agent_name", "主Agent"}, {"content", "S"}, {"error", nullptr},
                                                         {"is_summary", true}, {"created_at", 5}});
    ASSERT_TRUE(summary);
    EXPECT_EQ(db::read_multiagent_result(json{{"id", "x"}}).error().text, "missing field `session_id`");
    // Types are not converted: the number 1 is no boolean here, and below 1.5 is no timestamp.
    EXPECT_FALSE(db::read_multiagent_result(json{{"id", "x"}, {"session_id", "s"}, {"tool_id", "t"}, {"agent_name", "a"},
                                                 {"content", "c"}, {"is_summary", 1}, {"created_at", 5}}));
    EXPECT_FALSE(db::read_multiagent_session(json{{"id", "x"}, {"task", "t"}, {"main_tool_id", "m"}, {"created_at", 1.5},
                                                  {"updated_at", 1}}));

    ASSERT_TRUE(db::save_multiagent_record(database, *session, {*answer, *summary}));
    // Saving the same record again replaces it: one session and two results are still found
    // afterwards.
    ASSERT_TRUE(db::save_multiagent_record(database, *session, {*answer, *summary}));
    EXPECT_EQ(db::list_multiagent_sessions(database, 20).value().size(), 1u);
    // A limit of 0 gives nothing, while -1 still gives the stored session.
    EXPECT_TRUE(db::list_multiagent_sessions(database, 0).value().empty());
    EXPECT_EQ(db::list_multiagent_sessions(database, -1).value().size(), 1u);
    const auto stored = db::list_multiagent_results(database, "ma_1").value();
    ASSERT_EQ(stored.size(), 2u);
    // Both results carry the same created_at, yet the summary comes second, as it was saved.
    EXPECT_EQ(ordered_json(stored[1]).dump(),
              R"({"id":"ma_1_sum","session_id":"ma_1","tool_id":"codex","agent_name":"主Agent","content":"S","error":null,"is_summary":true,"created_at":5})");

    // Removing the session takes its results along, and below, removing an id that does not exist
    // succeeds as well.
    ASSERT_TRUE(db::remove_multiagent_session(database, "ma_1"));
    EXPECT_TRUE(db::list_multiagent_results(database, "ma_1").value().empty());
    EXPECT_TRUE(db::list_multiagent_sessions(database, -1).value().empty());
    EXPECT_TRUE(db::remove_multiagent_session(database, "unknown"));
}

}  // namespace
