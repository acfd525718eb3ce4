/*
 * Runs single chat rounds of run_provider_round against a test peer that plays the provider, and
 * checks both what comes back and what is left behind. A test queues or sets the peer's replies,
 * calls run(), then looks at the outcome, the running ChatAnswer, the events sent to the page, the
 * trace records and the requests the peer received. The parameterized suites feed tables of
 * streams, plain bodies and broken connections through the same fixture. Successive runs in a test
 * share one answer, so a round can start from text that is already there.
 */
#include "chat/stream/stream_answer.h"

#include "captured_events.h"
#include "chat/prompt/skill_use_recorder.h"
#include "peers/provider_peer.h"
#include "support/eventually.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace orvane::chat {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::ProviderPeer;
using testing::ProviderReply;
namespace sse = testing::sse;

// Wires one request, one answer and recording hooks to a provider of the test's own. gtest builds
// a new fixture for each test, so nothing carries over between tests; within a test, the answer
// and the trace carry over from one run() to the next unless they are reset.
class ProviderRoundTest : public ::testing::Test {
protected:
    ProviderRoundTest()
    {
        // Keeps each record's kind and data in order of arrival and drops the first argument. The
        // lock lets records come from a thread other than the test's. The lambda captures this, so
        // the hooks must not outlive the fixture.
        hooks.append_session_event = [this](std::string_view, std::string_view kind, const json& data) {
            std::lock_guard lock(mutex);
            trace.emplace_back(std::string(kind), data);
        };
        // Retry waits start from this base; 5 ms keeps the tests that go through two retries
        // short.
        hooks.retry.backoff_base = 5ms;
        request.url = provider.chat_url();
        request.api_key = "sk-test";
        request.model = "test-model";
        request.session_id = "s1";
        // The request holds pointers to the fixture's own arrays, which live as long as it does. A
        // test that changes messages or tools changes what its next run sends.
        request.messages = &messages;
        request.tools = &tools;
    }
    // Passes the same answer each time, so the text one round leaves is what the next one begins
    // with. A test of independent rounds sets answer = {} in between.
    Result<RoundOutcome> run() { return run_provider_round(client, request, answer, hooks); }
    // Takes the lock itself, so a caller must not already hold mutex: std::mutex is not recursive.
    // The result is a copy that can be compared after the lock is gone.
    std::vector<std::string> trace_kinds()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> kinds;
        for (const auto& [kind, data] : trace)
            kinds.push_back(kind);
        return kinds;
    }
    // Gives the text the page was sent, one entry per chat_token event in order. A content that is
    // not a string makes the conversion throw, which fails the test.
    std::vector<std::string> shown()
    {
        std::vector<std::string> contents;
        for (const auto& payload : events.named("chat_token"))
            contents.push_back(payload["content"]);
        return contents;
    }

    testing::CapturedEvents events;
    ProviderPeer provider;
    ProviderClient client;
    json messages = json::array({{{"role", "user"}, {"content", "hi"}}});
    json tools = json::array({{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
    ProviderRound request;
    RoundHooks hooks;
    ChatAnswer answer;
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> trace;  // guarded by mutex
};

// A recorded stream, cut into chunks where a real provider might cut it.
struct StreamCase {
    // Becomes part of the gtest name, so it must be unique within its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> chunks;
    std::string content;
    // Expected calls in order, each as id, name, joined arguments and index.
    std::vector<StreamedToolCall> tool_calls;
    TokenUsage usage;
};
// gtest finds this by argument-dependent lookup; without it a failure would print the case as raw
// bytes.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class RecordedStreams : public ProviderRoundTest, public ::testing::WithParamInterface<StreamCase> {};

// The same two-piece text runs through many cuts and line endings with one expected result, so the
// name of a failing case tells which cut or line ending the reading stumbled on.
TEST_P(RecordedStreams, GiveTheRoundsTextToolCallsAndUsage)
{
    provider.queue(ProviderReply::events(GetParam().chunks));
    const auto outcome = run();
    // ASSERT and not EXPECT, because the lines below dereference outcome, which holds no value
    // after a failure.
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->end, RoundEnd::Answered);
    EXPECT_EQ(outcome->content, GetParam().content);
    EXPECT_EQ(outcome->tool_calls, GetParam().tool_calls);
    EXPECT_EQ(answer.usage, GetParam().usage);
}

// The table cuts this string by byte offset and searches it for the raw bytes of a character, so
// it relies on content() writing text unescaped. If the character were escaped, find() would give
// npos, and npos + 1 wraps to 0.
const std::string two_pieces = sse::content("你好") + sse::content("，世界") + sse::done();
// One call in two pieces: {"path": and "a.txt"} join to {"path":"a.txt"}. Only the first piece
// names the call; the second has an empty id and name and is matched by its index 0.
const std::string read_call_first = sse::tool_call(0, "call_1", "read_file", "{\"path\":");
const std::string read_call_rest = sse::tool_call(0, "", "", "\"a.txt\"}");

// Calls sent without an index (-1 here) are numbered by position, so parallel_calls_without_index
// expects 0, 1 and 2. Calls sent at index 0 keep 0 and are told apart by id, or by a name that
// follows whole arguments. Repeated usage replaces the earlier one: 3, 1, 4 then 3, 2, 5 gives 3,
// 2, 5 and no sum. In odd_events_skipped, 1.5 and 18446744073709551615 do not fit a signed 64-bit
// integer and count as 0, while -2 is kept.
INSTANTIATE_TEST_SUITE_P(
    Streams, RecordedStreams,
    ::testing::Values(
        StreamCase{"one_chunk", {two_pieces}, "你好，世界", {}, {}},
        StreamCase{"events_cut_mid_event", sse::split_at(two_pieces, {10, 40, 41}), "你好，世界", {}, {}},
        StreamCase{"crlf_between_events", sse::split_at(sse::with_crlf(two_pieces), {7, 45}), "你好，世界", {}, {}},
        // "你" is E4 BD A0: the cut after its first byte leaves the character for the next chunk.
        StreamCase{"character_cut_in_two", sse::split_at(two_pieces, {two_pieces.find("\xE4\xBD\xA0") + 1}),
                   "你好，世界", {}, {}},
        StreamCase{"done_mid_chunk_holds_the_rest",
                   {sse::content("A") + sse::done() + sse::content("B")}, "A", {}, {}},
        StreamCase{"done_mid_chunk_rest_with_next_chunk",
                   {sse::content("A") + sse::done() + sse::content("B"), sse::content("C")}, "ABC", {}, {}},
        StreamCase{"tool_call_pieces_by_index",
                   {read_call_first, sse::tool_call(1, "call_2", "grep_files", "{}"), read_call_rest, sse::done()},
                   "",
                   {{"call_1", "read_file", "{\"path\":\"a.txt\"}", 0}, {"call_2", "grep_files", "{}", 1}},
                   {}},
        StreamCase{"pieces_without_index_merge",
                   {sse::tool_call(-1, "call_9", "list_dir", "{\"a\""), sse::tool_call(-1, "", "", ":1}"), sse::done()},
                   "",
                   {{"call_9", "list_dir", "{\"a\":1}", 0}},
                   {}},
        // Parallel calls as Ollama and some relays send them: whole calls without an index, or all at
        // index 0 with ids of their own. Each is a call, its later pieces still joining it.
        StreamCase{"parallel_calls_without_index",
                   {sse::tool_call(-1, "a", "run_command", "{\"command\":\"ls\"}"),
                    sse::tool_call(-1, "b", "run_command", "{\"command\":"), sse::tool_call(-1, "", "", "\"pwd\"}"),
                    sse::tool_call(-1, "", "list_dir", "{}"), sse::finish("tool_calls")},
                   "",
                   {{"a", "run_command", "{\"command\":\"ls\"}", 0},
                    {"b", "run_command", "{\"command\":\"pwd\"}", 1},
                    {"", "list_dir", "{}", 2}},
                   {}},
        StreamCase{"parallel_calls_all_at_index_0",
                   {read_call_first, read_call_rest, sse::tool_call(0, "call_2", "grep_files", "{\"q\":"),
                    sse::tool_call(0, "", "", "1}"), sse::tool_call(0, "call_2", "", ""), sse::done()},
                   "",
                   {{"call_1", "read_file", "{\"path\":\"a.txt\"}", 0}, {"call_2", "grep_files", "{\"q\":1}", 0}},
                   {}},
        // Events as server-sent events may write them: no blank after the colon, the data after an
        // "event:" or "id:" line, and a finish reason in place of "[DONE]".
        StreamCase{"every_form_of_a_data_line",
                   {"data:" + sse::content("你好").substr(6), "event: message\nid: 7\n" + sse::content("，世界"),
                    sse::finish("stop")},
                   "你好，世界", {}, {}},
        StreamCase{"usage_repeated_counts_once",
                   {sse::content("x"), sse::usage(3, 1, 4), sse::usage(3, 2, 5), sse::done()}, "x", {}, {3, 2, 5}},
        // A refusal comes in place of content; typed pieces carry text beside thinking; lines may
        // end in a lone "\r", also at every chunk's end.
        StreamCase{"refusal_is_the_answers_text",
                   {sse::delta({{"content", nullptr}, {"refusal", "我不能"}}), sse::delta({{"refusal", "帮你做这个。"}}, "stop")},
                   "我不能帮你做这个。", {}, {}},
        StreamCase{"content_as_typed_pieces",
                   {sse::delta({{"content", json::array({{{"type", "thinking"}, {"thinking", "先想想"}},
                                                         {{"type", "text"}, {"text", "答"}}})}}),
                    sse::delta({{"content", json::array({{{"type", "text"}, {"text", "案"}}, {{"type", "image_url"}}})}}),
                    sse::done()},
                   "答案", {}, {}},
        StreamCase{"lone_carriage_returns", sse::split_at(sse::with_cr(two_pieces), {7, 45, 46}), "你好，世界", {}, {}},
        StreamCase{"lone_carriage_return_ends_every_chunk", sse::split_at(sse::with_cr(two_pieces), {two_pieces.find("data: {", 10)}),
                   "你好，世界", {}, {}},
        // Two whole calls in one piece each, both at index 0 without ids: two calls, not one with
        // both argument texts run together.
        StreamCase{"a_name_after_whole_arguments_starts_a_call",
                   {sse::tool_call(0, "", "read_file", R"({"path":"a.txt"})"), sse::tool_call(0, "", "list_dir", R"({"path":"sub"})"),
                    sse::finish("tool_calls")},
                   "",
                   {{"", "read_file", R"({"path":"a.txt"})", 0}, {"", "list_dir", R"({"path":"sub"})", 0}},
                   {}},
        // A provider that repeats the call's id and name in every piece still streams one call.
        StreamCase{"id_and_name_repeated_in_every_piece",
                   {sse::tool_call(0, "c1", "read_file", R"({"pa)"), sse::tool_call(0, "c1", "read_file", R"(th":"a"})"),
                    sse::done()},
                   "",
                   {{"c1", "read_file", R"({"path":"a"})", 0}},
                   {}},
        StreamCase{"arguments_as_an_object",
                   {R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c1","function":)"
                    R"({"name":"read_file","arguments":{"path":"a"}}}]}}]})" "\n\n",
                    sse::done()},
                   "",
                   {{"c1", "read_file", R"({"path":"a"})", 0}},
                   {}},
        StreamCase{"odd_events_skipped",
                   {": keep-alive\n\nevent: ping\n\ndata: not json\n\ndata:{\"x\":1}\n\n",
                    "data: {\"choices\":[]}\n\n" + sse::content("ok") +
                        "data: {\"usage\":{\"prompt_tokens\":1.5,\"completion_tokens\":-2,"
                        "\"total_tokens\":18446744073709551615}}\n\n" + sse::done()},
                   "ok", {}, {0, -2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderRoundTest, ShowsEarlierRoundsBeforeThisRoundsText)
{
    answer.text = "A";
    // Rounds count from zero in the request and from one in the trace, hence the 2 in the
    // AgentThought record below.
    request.round = 1;
    provider.queue(ProviderReply::events({sse::content("B"), sse::content(""), sse::content("<skill:pdf-tools>C"),
                                          sse::usage(1, 1, 2), sse::done()}));
    const auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    // Every token is the whole text so far; an empty piece repeats it; skill tags are not shown.
    EXPECT_EQ(shown(), (std::vector<std::string>{"AB", "AB", "ABC"}));
    // The stored text differs from the shown one in two ways: a blank line parts the rounds, and
    // the skill tag stays in. The trace record holds this round's text alone.
    EXPECT_EQ(answer.text, "A\n\nB<skill:pdf-tools>C");
    std::lock_guard lock(mutex);
    // Asserted before trace[0] is read, since indexing an empty vector is undefined.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].first, "AgentThought");
    EXPECT_EQ(trace[0].second, (json{{"round", 2}, {"text", "B<skill:pdf-tools>C"}}));
}

// A round of nothing but white space adds no text, no separator and no AgentThought, so a round
// that only calls a tool leaves no empty paragraph in the answer. The call itself still counts.
TEST_F(ProviderRoundTest, WhiteSpaceRoundLeavesTheAnswerAlone)
{
    answer.text = "A";
    // U+3000, the ideographic space, lies outside ASCII, so a check for ASCII blanks alone would
    // take this round for text.
    provider.queue(ProviderReply::events({sse::content(" \n\u3000"), sse::tool_call(0, "c", "read_file", "{}"), sse::done()}));
    const auto outcome = run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(answer.text, "A");
    EXPECT_TRUE(trace_kinds().empty());
    EXPECT_EQ(outcome->tool_calls.size(), 1u);
}

TEST_F(ProviderRoundTest, SendsTheConversationWithToolsOnlyWhenSupported)
{
    // No reply is queued, so both rounds take the peer's default one, which has to be an answer
    // that succeeds.
    ASSERT_TRUE(run());
    request.supports_tools = false;
    ASSERT_TRUE(run());
    const auto requests = provider.chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    // Comparing parsed values makes the order of keys irrelevant, yet an extra or missing field
    // still fails the test.
    EXPECT_EQ(json::parse(requests[0].body),
              (json{{"model", "test-model"}, {"messages", messages}, {"stream", true},
                    {"stream_options", {{"include_usage", true}}}, {"tools", tools}, {"tool_choice", "auto"}}));
    const auto without = json::parse(requests[1].body);
    // contains() looks for the key itself, so sending an empty list or a null in its place would
    // fail too.
    EXPECT_FALSE(without.contains("tools"));
    EXPECT_FALSE(without.contains("tool_choice"));
}

TEST_F(ProviderRoundTest, ErrorStatusAfterRetriesEndsTheChat)
{
    // A default answers each attempt alike, where a queued reply would be used up by the first.
    provider.set_default(ProviderReply::status_only(429, "slow down"));
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "API 返回错误（第 1 轮）: slow down");
    // One first try and two more, matching the two Retry records below.
    EXPECT_EQ(provider.chat_requests().size(), 3u);
    // The page gets the provider's own words without the prefix, plus the HTTP status. An error
    // found inside a stream is sent without a status key.
    EXPECT_EQ(events.named("chat_error"),
              (std::vector<json>{json{{"error", "slow down"}, {"session_id", "s1"}, {"status", 429}}}));
    EXPECT_EQ(trace_kinds(), (std::vector<std::string>{"Retry", "Retry", "SessionEnd"}));
    // Locked only after trace_kinds() has returned, as that method takes the same mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(trace.back().second, (json{{"reason", "error"}}));
}

TEST_F(ProviderRoundTest, AHugeErrorBodyIsCutAtACharacter)
{
    // Two one-byte letters shift the three-byte characters after them: (1048576 - 2) / 3 leaves 2
    // over, so the 1 MiB limit falls inside a character.
    std::string huge = "xy";
    // 400000 turns of two three-byte characters make 2.4 million bytes, more than twice the limit.
    for (int i = 0; i < 400'000; ++i)
        huge += "错误";
    provider.set_default(ProviderReply::status_only(400, huge));
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    const std::string prefix = "API 返回错误（第 1 轮）: ";
    // Has to hold before substr(), which throws when the text is shorter than the prefix.
    ASSERT_TRUE(outcome.error().text.starts_with(prefix));
    const auto kept = outcome.error().text.substr(prefix.size());
    // 1048574 / 3 gives 349524 whole characters, so 2 + 1048572 = 1048574 bytes are kept, two
    // short of the limit. A cut at the limit itself would leave broken UTF-8 at the end.
    EXPECT_EQ(kept, huge.substr(0, 2 + ((1u << 20) - 2) / 3 * 3));  // whole characters up to 1 MiB
}

TEST_F(ProviderRoundTest, AnEventThatNeverEndsIsCutOff)
{
    // 65 MiB without a line end: the reader never finds where the event stops and has to give up
    // by size, one MiB past its limit of 64.
    provider.queue(ProviderReply::events({"data: " + std::string(65u << 20, 'x')}));
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "读取流失败: 单个流事件超过 64 MiB");
    // The outcome carries the prefix for a failed read, the page only the reason.
    EXPECT_EQ(events.named("chat_error"),
              (std::vector<json>{json{{"error", "单个流事件超过 64 MiB"}, {"session_id", "s1"}}}));
    // There is no Retry record: a failure once the stream has begun ends the chat at once.
    EXPECT_EQ(trace_kinds(), std::vector<std::string>{"SessionEnd"});
    EXPECT_EQ(answer.text, "");
}

// Relays and aggregators report a failure inside a stream that began with 200.
TEST_F(ProviderRoundTest, AnErrorInsideTheStreamFailsTheRoundWithItsMessage)
{
    answer.text = "earlier";
    // The error shares its chunk with a later content event, which must stay unread. Only 半, from
    // the chunk before, may end up in unfinished.
    provider.queue(ProviderReply::events({sse::content("半"), sse::error("Rate limit reached") + sse::content("不读"), sse::done()}));
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "API 返回错误（第 1 轮）: Rate limit reached");
    EXPECT_EQ(events.named("chat_error"), (std::vector<json>{json{{"error", "Rate limit reached"}, {"session_id", "s1"}}}));
    EXPECT_EQ(trace_kinds(), std::vector<std::string>{"SessionEnd"});
    // Text cut off by an error goes to unfinished, so answer.text still holds just what was there
    // before the round.
    EXPECT_EQ(answer.text, "earlier");
    EXPECT_EQ(answer.unfinished, "半");
    // A rate limit that comes as status 429 is tried again, but here the page has already been
    // given part of an answer.
    EXPECT_EQ(provider.chat_requests().size(), 1u);
}

// A 200 body that is no event stream, read by its type.
struct PlainCase {
    const char* name;
    // Sent as written, parameters such as charset included; the error text repeats it in the same
    // form.
    std::string content_type;
    std::string body;
    std::string error;  // empty: the round is answered with `content`
    std::string content;
};
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

class PlainBodies : public ProviderRoundTest, public ::testing::WithParamInterface<PlainCase> {};

// One body serves both kinds of case: an empty error picks the success checks, and the return
// there skips the failure checks.
TEST_P(PlainBodies, AreReadByTheirType)
{
    ProviderReply reply = ProviderReply::status_only(200, GetParam().body);
    // The assignment replaces the whole list, so whatever type status_only() may have set gives
    // way to the case's own.
    reply.headers = {{"Content-Type", GetParam().content_type}};
    provider.queue(reply);
    const auto outcome = run();
    if (GetParam().error.empty()) {
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(outcome->content, GetParam().content);
        EXPECT_EQ(answer.text, GetParam().content);
        // The whole text arrives as a single token event, since such a body has no pieces to show
        // one by one.
        EXPECT_EQ(shown(), std::vector<std::string>{GetParam().content});
        return;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, GetParam().error);
    ASSERT_EQ(events.named("chat_error").size(), 1u);
    EXPECT_EQ(trace_kinds(), std::vector<std::string>{"SessionEnd"});
}

// The length is needed because the data holds zero bytes: built from the pointer alone, the string
// would end after its first three.
const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd", 13);

// The type alone does not decide. compressed_event_stream claims text/event-stream and is refused
// by its bytes. JSON bodies are told apart by content: choices give an answer, error gives a
// provider error, and {"status":"ok"}, which has neither, is quoted back. Quoted text shows
// control bytes as \x1f and puts U+FFFD for bytes that are not UTF-8, while line breaks stay.
// Blank lines would end an event in a stream, so page_with_blank_lines checks that the page still
// comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Bodies, PlainBodies,
    ::testing::Values(
        // A provider that ignores "stream": true.
        PlainCase{"whole_completion", "application/json",
                  R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant",)"
                  R"("content":"整段回答"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})",
                  "", "整段回答"},
        PlainCase{"whole_refusal", "application/json; charset=utf-8",
                  R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"无法协助"},"finish_reason":"stop"}]})",
                  "", "无法协助"},
        PlainCase{"error_body", "application/json",
                  R"({"error":{"message":"余额不足，请充值后再试","type":"insufficient_quota","code":"insufficient_quota"}})",
                  "API 返回错误（第 1 轮）: 余额不足，请充值后再试", ""},
        PlainCase{"error_as_a_string", "application/json", R"({"error":"model not found"})",
                  "API 返回错误（第 1 轮）: model not found", ""},
        PlainCase{"captive_portal_page", "text/html", "<html><head><title>登录</title></head>\n<body>请先登录</body></html>",
                  "读取流失败: 服务器返回的不是事件流（Content-Type: text/html）: <html><head><title>登录</title></head>\n"
                  "<body>请先登录</body></html>",
                  ""},
        PlainCase{"ndjson", "application/x-ndjson",
                  "{\"message\":{\"content\":\"hi\"}}\n{\"done\":true}\n",
                  "读取流失败: 服务器返回的不是事件流（Content-Type: application/x-ndjson）: "
                  "{\"message\":{\"content\":\"hi\"}}\n{\"done\":true}\n",
                  ""},
        PlainCase{"compressed_event_stream", "text/event-stream", gzip_bytes,
                  "读取流失败: 服务器返回的不是事件流（Content-Type: text/event-stream）: \\x1f\uFFFD\\x08\\x00\\x00\\x00\\x00\\x00"
                  "\\x00\\x03\uFFFDH\uFFFD",
                  ""},
        PlainCase{"json_of_another_kind", "application/json", R"({"status":"ok"})",
                  R"(读取流失败: 服务器返回的不是事件流（Content-Type: application/json）: {"status":"ok"})", ""},
        PlainCase{"page_with_blank_lines", "text/html; charset=utf-8", "<!DOCTYPE html>\n\n<p>维护中</p>\n\n",
                  "读取流失败: 服务器返回的不是事件流（Content-Type: text/html; charset=utf-8）: <!DOCTYPE html>\n\n<p>维护中</p>\n\n",
                  ""},
        // An event stream that ends before its first piece is cut, as one cut later is, also after
        // its keep-alives.
        PlainCase{"empty_event_stream", "text/event-stream", "", "读取流失败: 回答在结束前中断（未收到结束标记）", ""},
        PlainCase{"only_keep_alives", "text/event-stream", ": ping\n\n: ping\n\nevent: ping\n\n",
                  "读取流失败: 回答在结束前中断（未收到结束标记）", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The calls of a whole completion carry no index here, so they are numbered by position, 0 and 1.
// Arguments come once as a string and once as an object, and both end up as JSON text.
TEST_F(ProviderRoundTest, AWholeCompletionsToolCallsAndUsageCount)
{
    provider.queue(ProviderReply::status_only(
        200, R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"c1","type":"function","function":)"
             R"({"name":"read_file","arguments":"{\"path\":\"a\"}"}},{"id":"c2","type":"function","function":)"
             R"({"name":"list_dir","arguments":{"path":"b"}}}]},"finish_reason":"tool_calls"}],)"
             R"("usage":{"prompt_tokens":7,"completion_tokens":4,"total_tokens":11}})"));
    const auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->tool_calls, (std::vector<StreamedToolCall>{{"c1", "read_file", R"({"path":"a"})", 0},
                                                                  {"c2", "list_dir", R"({"path":"b"})", 1}}));
    EXPECT_EQ(answer.usage, (TokenUsage{7, 4, 11}));
}

TEST_F(ProviderRoundTest, ALongPageIsShownByItsFirstBytes)
{
    ProviderReply reply = ProviderReply::status_only(200, std::string(5000, 'x'));
    reply.headers = {{"Content-Type", "text/plain"}};
    provider.queue(reply);
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    // Of the 5000 bytes the message keeps 300; the ellipsis marks that more was left off.
    EXPECT_EQ(outcome.error().text,
              "读取流失败: 服务器返回的不是事件流（Content-Type: text/plain）: " + std::string(300, 'x') + "…");
}

// "length" and "content_filter" end the answer before its end: the text says so, and a call that
// was streaming when the limit came is not to run.
TEST_F(ProviderRoundTest, AFinishReasonThatCutsMarksTheTextAndItsCalls)
{
    // The arguments stop inside a key, {"path":"a","con, as a length limit can leave them. Run as
    // it stands, the call would act on half a request.
    provider.queue(ProviderReply::events({sse::content("写到一半"), sse::tool_call(0, "c1", "write_file", R"({"path":"a","con)"),
                                          sse::finish("length"), sse::done()}));
    // Not const, because the later rounds of this test reuse it.
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    // The note follows a blank line and names the raw finish reason. It counts as part of the text
    // in the outcome, in the answer and in the last token shown.
    const std::string cut = "写到一半\n\n【回答达到长度上限，在此截断（finish_reason: length）】";
    EXPECT_EQ(outcome->content, cut);
    EXPECT_EQ(answer.text, cut);
    EXPECT_EQ(shown().back(), cut);
    // The broken call is handed back with its flag set and is not dropped, so the caller can tell
    // it from a whole one.
    ASSERT_EQ(outcome->tool_calls.size(), 1u);
    EXPECT_TRUE(outcome->tool_calls[0].cut);

    // Empties the text and the usage so that the next round starts as a first one would; otherwise
    // its text would be joined to the one above.
    answer = {};
    // No "[DONE]" follows: a finish reason is enough to end the stream.
    provider.queue(ProviderReply::events({sse::content("部分"), sse::finish("content_filter")}));
    outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->content, "部分\n\n【回答被服务方的内容过滤截断（finish_reason: content_filter）】");

    // The Anthropic form of the limit, as relays pass it on.
    answer = {};
    provider.queue(ProviderReply::events({sse::content("长"), sse::finish("max_tokens")}));
    outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->content, "长\n\n【回答达到长度上限，在此截断（finish_reason: max_tokens）】");

    answer = {};
    // The counterpart to the cases above: tool_calls is a normal end, so the text gets no note and
    // the call is not marked.
    provider.queue(ProviderReply::events({sse::content("完整"), sse::tool_call(0, "c1", "list_dir", "{}"), sse::finish("tool_calls")}));
    outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->content, "完整");
    // at() throws on an empty list, so a lost call fails the test instead of reading out of
    // bounds.
    EXPECT_FALSE(outcome->tool_calls.at(0).cut);
}

TEST_F(ProviderRoundTest, ServerErrorThenAnswerStreams)
{
    // Queued replies go out in order, so the first attempt meets the 500 and the second the
    // stream.
    provider.queue(ProviderReply::status_only(500, "oops"));
    provider.queue(ProviderReply::events({sse::content("fine"), sse::done()}));
    const auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->content, "fine");
    // The failed attempt leaves one Retry and no SessionEnd, since the chat goes on.
    EXPECT_EQ(trace_kinds(), (std::vector<std::string>{"Retry", "AgentThought"}));
}

TEST_F(ProviderRoundTest, UnreachableProviderEndsTheChat)
{
    {
        // This peer lives just long enough to yield a URL. It is destroyed at the end of the
        // block, so the round then finds nobody listening there.
        testing::HttpPeer closed;
        request.url = closed.url("/v1/chat/completions");
    }
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    // Only the prefix is compared, because the description of a connection failure can differ
    // between systems.
    EXPECT_TRUE(outcome.error().text.starts_with("请求 API 失败（第 1 轮）: ")) << outcome.error().text;
    ASSERT_EQ(events.named("chat_error").size(), 1u);
    // A failed connection is tried as often as an error status: three attempts, two Retry records,
    // then the end.
    EXPECT_EQ(trace_kinds(), (std::vector<std::string>{"Retry", "Retry", "SessionEnd"}));
}

// A stream that begins well and then fails: how it breaks, and what has to be left of it.
struct BrokenCase {
    const char* name;
    std::vector<std::string> chunks;   // "" sends nothing: the head alone has arrived
    // Drops the connection after the chunks instead of ending the body in order.
    bool break_off;
    // Pause before the next chunk. The 5 s used below is ten times the client's limit, so a second
    // chunk comes too late.
    std::chrono::milliseconds chunk_delay;
    std::string unfinished;            // what had come when the stream broke
    bool until_close = false;          // a body without chunked coding or length, ended by the close
    const char* said = nullptr;        // the error the page is told, where it is checked
};
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenStreams : public ProviderRoundTest, public ::testing::WithParamInterface<BrokenCase> {};

// Whatever the break, the same things must hold: a failed read, one chat_error, one SessionEnd and
// no second request. Only the leftover text differs and, where the table gives it, the message.
TEST_P(BrokenStreams, FailWhileReadingAndEndTheTraceKeepingWhatCame)
{
    ProviderReply reply = ProviderReply::events(GetParam().chunks);
    reply.break_off = GetParam().break_off;
    reply.chunk_delay = GetParam().chunk_delay;
    reply.until_close = GetParam().until_close;
    provider.queue(reply);
    // Far shorter than the 5 s chunk delay, so a stalled stream meets this limit first. The value
    // also appears in the expected message as 0.5 秒, so both have to change together.
    client.total_timeout = 500ms;
    answer.text = "earlier";
    const auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text.starts_with("读取流失败: ")) << outcome.error().text;
    ASSERT_EQ(events.named("chat_error").size(), 1u);
    EXPECT_EQ(events.named("chat_error")[0]["session_id"], "s1");
    // said is null for cases whose message the table leaves open; comparing against it would then
    // make no sense.
    if (GetParam().said) {
        EXPECT_EQ(events.named("chat_error")[0]["error"], GetParam().said);
    }
    EXPECT_EQ(trace_kinds(), std::vector<std::string>{"SessionEnd"});
    {
        // The inner block frees the mutex before the remaining checks; trace_kinds() above has
        // already given it back.
        std::lock_guard lock(mutex);
        EXPECT_EQ(trace.back().second, (json{{"reason", "error"}}));
    }
    EXPECT_EQ(answer.text, "earlier");
    EXPECT_EQ(answer.unfinished, GetParam().unfinished);
    EXPECT_EQ(provider.chat_requests().size(), 1u);  // a broken answer is not retried
}

// In closed_without_an_end_marker a tool call breaks off inside its arguments as well, and
// unfinished takes only the text, par. In ended_without_an_end_marker both pieces arrive and the
// body ends in order, yet the round still fails and partial counts as unfinished.
INSTANTIATE_TEST_SUITE_P(Breaks, BrokenStreams,
                         ::testing::Values(BrokenCase{"connection_dropped", {sse::content("par"), sse::content("tial")},
                                                      true, 0ms, "partial"},
                                           // The bound on the whole request is the program's own.
                                           BrokenCase{"client_time_out_mid_stream",
                                                      {sse::content("par"), sse::content("tial")}, false, 5s, "par",
                                                      false, "回答超过 0.5 秒，已停止接收"},
                                           // The head is in, no byte of the body: the provider has
                                           // answered, and sending again could store a second answer.
                                           BrokenCase{"dropped_after_the_head", {""}, true, 0ms, ""},
                                           BrokenCase{"stalled_after_the_head", {"", sse::content("late")}, false, 5s, "",
                                                      false, "回答超过 0.5 秒，已停止接收"},
                                           // A body that ends without "[DONE]" or a finish reason was
                                           // cut on its way, whatever the transfer says.
                                           BrokenCase{"closed_without_an_end_marker",
                                                      {sse::content("par"), sse::tool_call(0, "c", "run_command", "{\"comm")},
                                                      false, 0ms, "par", true},
                                           BrokenCase{"ended_without_an_end_marker",
                                                      {sse::content("par"), sse::content("tial")}, false, 0ms, "partial"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop is the caller's to report; the round hands back what the user had seen of it.
TEST_F(ProviderRoundTest, StopWhileStreamingKeepsTheShownPieceApart)
{
    // Atomic, so the hook may be asked from a thread other than the test's.
    std::atomic<int> checks{0};
    // The first check sees 1 > 1 and lets the round go on; the second sees 2 > 1 and stops it. The
    // test thus depends on how often the round asks.
    hooks.is_stopped = [&] { return ++checks > 1; };  // raised after the first piece
    answer.text = "earlier";
    // The text one and its usage share a chunk, so 1, 1, 2 is already counted when the stop comes.
    // The piece two and the later 5, 5, 10 must leave no mark.
    auto reply = ProviderReply::events({sse::content("one") + sse::usage(1, 1, 2), sse::content("two"), sse::usage(5, 5, 10)});
    reply.chunk_delay = 200ms;  // each piece its own read
    provider.queue(reply);
    const auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().text;
    // A stop is a successful Result whose end says Stopped, so a caller has to look at end and not
    // only at success.
    EXPECT_EQ(outcome->end, RoundEnd::Stopped);
    EXPECT_EQ(answer.text, "earlier");
    EXPECT_EQ(answer.unfinished, "one");
    EXPECT_EQ(answer.usage, (TokenUsage{1, 1, 2}));
    // The shown text runs on without a blank line between the rounds.
    EXPECT_EQ(shown(), std::vector<std::string>{"earlierone"});
    EXPECT_EQ(events.named("chat_token")[0]["session_id"], "s1");
    // The round itself sends no chat_stopped and writes no trace record, SessionEnd included.
    EXPECT_TRUE(events.named("chat_stopped").empty());
    EXPECT_TRUE(trace_kinds().empty());
}

TEST_F(ProviderRoundTest, SkillTagsAreRecordedOffTheTask)
{
    // The callback may run on another thread while the test waits, so both sides lock. The mutex
    // and the list are declared outside the block to outlive the recorder that uses them.
    std::mutex recorded_mutex;
    std::vector<std::string> recorded;
    {
        // Destroyed at the end of the block, before recorded is read without the lock. That
        // reading relies on the recorder making no more calls once its destructor has returned.
        SkillUseRecorder recorder([&](const std::string& slug) {
            std::lock_guard lock(recorded_mutex);
            recorded.push_back(slug);
        });
        // Valid only within this block; a run after it would need the hook set anew.
        hooks.skill_uses = &recorder;
        // pdf is named twice before web_search, yet web_search must come second in the record, so
        // the repeat may not take that place.
        std::vector<std::string> pieces = {sse::content("<skill:pdf> and <skill:pdf> <skill:web_search>")};
        for (int i = 0; i < 10; ++i)
            pieces.push_back(sse::content("."));
        pieces.push_back(sse::done());
        provider.queue(ProviderReply::events(pieces));
        ASSERT_TRUE(run());
        // Recording may lag behind the round, so the test polls for up to 5 s. Two entries are
        // enough for the indexing below.
        ASSERT_TRUE(testing::eventually(5s, [&] {
            std::lock_guard lock(recorded_mutex);
            return recorded.size() >= 2;
        }));
    }
    // Each slug at least once, in order of first appearance; never more often than pieces arrived.
    EXPECT_EQ(recorded[0], "pdf");
    EXPECT_EQ(recorded[1], "web_search");
    // Two slugs times eleven content pieces, the tagged one and ten dots, make 22: the bound even
    // if both were recorded again at each piece.
    EXPECT_LE(recorded.size(), 22u);
    // Without its three tags the first piece keeps the blanks around "and" plus the one between
    // the last two tags, hence two blanks at the end.
    EXPECT_EQ(shown().front(), " and  ");
}

}  // namespace
}  // namespace orvane::chat
