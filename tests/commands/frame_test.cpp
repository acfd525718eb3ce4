/*
 * Tests the path of a page's call: decode_arguments turns its JSON into the arguments a
 * CommandSpec declares, and handle_command decodes, checks the needed state, runs the body and
 * gives the answer to a Reply. Decoding and synchronous answers are each driven by a table of
 * cases, while asynchronous calls use real tasks and wait on the future inside Answers. Some
 * bodies talk to their test through variables of this file, so release_async_body must be set, and
 * guarded_body_runs reset, before the call is made.
 */
#include "commands/frame.h"

#include "core/json.h"
#include "core/task_runtime.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvane::Result;
using orvane::json;
using orvane::ordered_json;
using orvane::testing::eventually;
using namespace orvane::commands;

// Fills the body slot of specs that are handed only to decode_arguments; those tests look at the
// decoded value or the refusal, not at this echo.
Result<ordered_json> echo_body(Context&, const json& args)
{
    return ordered_json(args);
}

// The key is in camel case so that the table can show that `some_key` is not accepted in its
// place.
CommandSpec one_argument(ArgKind kind)
{
    return CommandSpec{"probe_cmd", &echo_body, Mode::Sync, Needs::None, {{"someKey", kind}}};
}

// Spells the prefix for the key and command fixed in one_argument; the names in both places must
// stay the same.
std::string invalid(const std::string& reason)
{
    return "invalid args `someKey` for command `probe_cmd`: " + reason;
}

// The reason itself repeats command and key, so the full text of this refusal names both twice.
const std::string missing = invalid("command probe_cmd missing required key someKey");
// Only the reason, without the prefix, because the `path` test below needs it under another key
// and command.
const std::string nul = "invalid value: a string holding a NUL character, expected a string without NUL";

// `args` is the page's JSON text; `value` is the decoded value as JSON text, or `error` the full
// answer when decoding fails.
struct DecodeCase {
    // Becomes part of the gtest name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    ArgKind kind;
    const char* args;
    std::optional<std::string> value;
    // Read only when `value` is empty, so a row must fill one of the two. With neither, the test
    // would dereference an empty optional.
    std::optional<std::string> error = std::nullopt;
    Payload payload = Payload::Json;
};

// gtest finds this through the argument's namespace, so it has to stay beside DecodeCase. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const DecodeCase& param, std::ostream* out) { *out << param.name; }

class DecodeArgument : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeArgument, AcceptsItsKindAndRefusesTheRestWithTheDecoderText)
{
    const auto& param = GetParam();
    const auto decoded = decode_arguments(one_argument(param.kind), json::parse(param.args), param.payload);
    if (param.value) {
        ASSERT_TRUE(decoded) << decoded.error().text;
        // Compares the dumped text because JSON equality takes 3 and 3.0 as the same number. The
        // row that reads a real from the integer 3 must give `3.0`.
        EXPECT_EQ(orvane::dump_json(decoded->at("someKey")), *param.value);
    } else {
        ASSERT_FALSE(decoded) << orvane::dump_json(*decoded);
        EXPECT_EQ(decoded.error().text, *param.error);
    }
}

// An optional kind turns an absent key or a null into null, while Any accepts a null but still
// needs the key. Integer kinds look at the JSON type before the range: 3.0 and 1e3 are refused as
// floating point although they are whole, and 70000 is an integer but above the u16 limit of
// 65535. 9223372036854775808 is one more than i64 holds, yet the refusal still prints it exactly.
// A bytes payload is refused even for an optional key that could have been absent.
INSTANTIATE_TEST_SUITE_P(Kinds, DecodeArgument, testing::Values(
    DecodeCase{"text", ArgKind::Text, R"({"someKey": "a b"})", R"("a b")"},
    DecodeCase{"text_missing", ArgKind::Text, R"({})", {}, missing},
    DecodeCase{"text_snake_case_key_is_missing", ArgKind::Text, R"({"some_key": "a"})", {}, missing},
    DecodeCase{"text_null", ArgKind::Text, R"({"someKey": null})", {}, invalid("invalid type: null, expected a string")},
    DecodeCase{"text_number", ArgKind::Text, R"({"someKey": 5})", {}, invalid("invalid type: integer `5`, expected a string")},
    DecodeCase{"text_from_a_body_that_is_no_object", ArgKind::Text, R"([1, 2])", {}, missing},
    // A secret's refusal reaches the log: it names the type, never the value.
    DecodeCase{"secret_text", ArgKind::SecretText, R"({"someKey": "hunter2"})", R"("hunter2")"},
    DecodeCase{"secret_text_number", ArgKind::SecretText, R"({"someKey": 271828})", {}, invalid("invalid type: number, expected a string")},
    DecodeCase{"secret_text_boolean", ArgKind::SecretText, R"({"someKey": true})", {}, invalid("invalid type: boolean, expected a string")},
    DecodeCase{"optional_text_missing", ArgKind::OptionalText, R"({})", "null"},
    DecodeCase{"optional_text_null", ArgKind::OptionalText, R"({"someKey": null})", "null"},
    DecodeCase{"optional_text_snake_case_key_is_absent", ArgKind::OptionalText, R"({"some_key": "a"})", "null"},
    DecodeCase{"optional_text_boolean", ArgKind::OptionalText, R"({"someKey": true})", {}, invalid("invalid type: boolean `true`, expected a string")},
    DecodeCase{"boolean", ArgKind::Boolean, R"({"someKey": false})", "false"},
    DecodeCase{"boolean_null", ArgKind::Boolean, R"({"someKey": null})", {}, invalid("invalid type: null, expected a boolean")},
    DecodeCase{"boolean_string", ArgKind::Boolean, R"({"someKey": "yes"})", {}, invalid(R"(invalid type: string "yes", expected a boolean)")},
    DecodeCase{"u16_max", ArgKind::U16, R"({"someKey": 65535})", "65535"},
    DecodeCase{"u16_out_of_range", ArgKind::U16, R"({"someKey": 70000})", {}, invalid("invalid value: integer `70000`, expected u16")},
    DecodeCase{"u16_negative", ArgKind::U16, R"({"someKey": -1})", {}, invalid("invalid value: integer `-1`, expected u16")},
    DecodeCase{"u16_whole_float", ArgKind::U16, R"({"someKey": 3.0})", {}, invalid("invalid type: floating point `3.0`, expected u16")},
    DecodeCase{"u16_missing", ArgKind::U16, R"({})", {}, missing},
    DecodeCase{"i32_min", ArgKind::I32, R"({"someKey": -2147483648})", "-2147483648"},
    DecodeCase{"i32_out_of_range", ArgKind::I32, R"({"someKey": 2147483648})", {}, invalid("invalid value: integer `2147483648`, expected i32")},
    DecodeCase{"i64_min", ArgKind::I64, R"({"someKey": -9223372036854775808})", "-9223372036854775808"},
    DecodeCase{"i64_out_of_range", ArgKind::I64, R"({"someKey": 9223372036854775808})", {}, invalid("invalid value: integer `9223372036854775808`, expected i64")},
    DecodeCase{"i64_string", ArgKind::I64, R"({"someKey": "7"})", {}, invalid(R"(invalid type: string "7", expected i64)")},
    DecodeCase{"u64_max", ArgKind::U64, R"({"someKey": 18446744073709551615})", "18446744073709551615"},
    DecodeCase{"u64_negative", ArgKind::U64, R"({"someKey": -1})", {}, invalid("invalid value: integer `-1`, expected u64")},
    DecodeCase{"u64_fraction", ArgKind::U64, R"({"someKey": 2.5})", {}, invalid("invalid type: floating point `2.5`, expected u64")},
    DecodeCase{"u64_null", ArgKind::U64, R"({"someKey": null})", {}, invalid("invalid type: null, expected u64")},
    DecodeCase{"optional_u32_max", ArgKind::OptionalU32, R"({"someKey": 4294967295})", "4294967295"},
    DecodeCase{"optional_u32_out_of_range", ArgKind::OptionalU32, R"({"someKey": 4294967296})", {}, invalid("invalid value: integer `4294967296`, expected u32")},
    DecodeCase{"optional_u32_null", ArgKind::OptionalU32, R"({"someKey": null})", "null"},
    DecodeCase{"optional_i64_negative", ArgKind::OptionalI64, R"({"someKey": -5})", "-5"},
    DecodeCase{"optional_i64_string", ArgKind::OptionalI64, R"({"someKey": "5"})", {}, invalid(R"(invalid type: string "5", expected i64)")},
    DecodeCase{"optional_u64_missing", ArgKind::OptionalU64, R"({})", "null"},
    DecodeCase{"optional_u64_exponent", ArgKind::OptionalU64, R"({"someKey": 1e3})", {}, invalid("invalid type: floating point `1000.0`, expected u64")},
    DecodeCase{"optional_real_from_an_integer", ArgKind::OptionalReal, R"({"someKey": 3})", "3.0"},
    DecodeCase{"optional_real_fraction", ArgKind::OptionalReal, R"({"someKey": 0.25})", "0.25"},
    DecodeCase{"optional_real_string", ArgKind::OptionalReal, R"({"someKey": "3"})", {}, invalid(R"(invalid type: string "3", expected f64)")},
    DecodeCase{"text_map", ArgKind::TextMap, R"({"someKey": {"claude": "deepseek"}})", R"({"claude":"deepseek"})"},
    DecodeCase{"text_map_member_not_text", ArgKind::TextMap, R"({"someKey": {"claude": 1}})", {}, invalid("invalid type: integer `1`, expected a string")},
    DecodeCase{"text_map_array", ArgKind::TextMap, R"({"someKey": []})", {}, invalid("invalid type: sequence, expected a map")},
    DecodeCase{"text_list", ArgKind::TextList, R"({"someKey": ["a", "b"]})", R"(["a","b"])"},
    DecodeCase{"text_list_element_not_text", ArgKind::TextList, R"({"someKey": ["a", null]})", {}, invalid("invalid type: null, expected a string")},
    DecodeCase{"text_with_nul", ArgKind::Text, R"({"someKey": "a\u0000b"})", {}, invalid(nul)},
    DecodeCase{"optional_text_with_nul", ArgKind::OptionalText, R"({"someKey": "\u0000"})", {}, invalid(nul)},
    DecodeCase{"text_map_member_with_nul", ArgKind::TextMap, R"({"someKey": {"A": "b\u0000"}})", {}, invalid(nul)},
    DecodeCase{"text_map_name_with_nul", ArgKind::TextMap, R"({"someKey": {"A\u0000B": "b"}})", {}, invalid(nul)},
    DecodeCase{"text_list_element_with_nul", ArgKind::TextList, R"({"someKey": ["a", "\u0000"]})", {}, invalid(nul)},
    DecodeCase{"array", ArgKind::Array, R"({"someKey": [["claude", true]]})", R"([["claude",true]])"},
    DecodeCase{"array_object", ArgKind::Array, R"({"someKey": {}})", {}, invalid("invalid type: map, expected a sequence")},
    DecodeCase{"object_null", ArgKind::Object, R"({"someKey": null})", {}, invalid("invalid type: null, expected a map")},
    DecodeCase{"any_null", ArgKind::Any, R"({"someKey": null})", "null"},
    DecodeCase{"any_missing", ArgKind::Any, R"({})", {}, missing},
    DecodeCase{"bytes_payload", ArgKind::Text, R"({"someKey": "a"})", {},
               invalid("command probe_cmd expected a value for key someKey but the IPC call used a bytes payload"), Payload::Bytes},
    DecodeCase{"bytes_payload_for_an_optional", ArgKind::OptionalText, R"({})", {},
               invalid("command probe_cmd expected a value for key someKey but the IPC call used a bytes payload"), Payload::Bytes}),
    [](const auto& info) { return std::string(info.param.name); });

// `path` and `content` are both ArgKind::Text, and that kind refuses a NUL under `someKey` in the
// table above. The kind alone therefore cannot decide whether a NUL is kept, and renaming such an
// argument can change what it accepts.
TEST(DecodeArguments, KeepsANulOnlyInFreeText)
{
    // A path cut at its NUL would name another file; a file's content or a terminal's input may hold one.
    const CommandSpec spec{"write_probe", &echo_body, Mode::Sync, Needs::None,
                           {{"path", ArgKind::Text}, {"content", ArgKind::Text}, {"data", ArgKind::OptionalText}}};
    const auto decoded = decode_arguments(spec, json::parse(R"({"path": "a", "content": "x\u0000y", "data": "\u0000"})"));
    ASSERT_TRUE(decoded) << decoded.error().text;
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just `x`.
    EXPECT_EQ(decoded->at("content").get<std::string>(), std::string("x\0y", 3));
    const auto refused = decode_arguments(spec, json::parse(R"({"path": "a\u0000b", "content": ""})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "invalid args `path` for command `write_probe`: " + nul);
}

TEST(DecodeArguments, ReportsOnlyTheFirstFailureInDeclaredOrderAndDropsUndeclaredMembers)
{
    const CommandSpec spec{"resize_terminal", &echo_body, Mode::Sync, Needs::None,
                           {{"sessionId", ArgKind::Text}, {"cols", ArgKind::U16}, {"rows", ArgKind::U16}}};
    // `rows` is written first and is bad as well, but `cols` is declared before it, so the refusal
    // of 70000 is the whole answer.
    const auto two_bad = decode_arguments(spec, json::parse(R"({"rows": -1, "cols": 70000, "sessionId": "s"})"));
    ASSERT_FALSE(two_bad);
    EXPECT_EQ(two_bad.error().text,
              "invalid args `cols` for command `resize_terminal`: invalid value: integer `70000`, expected u16");

    const auto good = decode_arguments(spec, json::parse(R"({"rows": 2, "cols": 3, "sessionId": "s", "extra": 1})"));
    ASSERT_TRUE(good);
    // The undeclared `extra` is gone, so a body never sees a member its spec does not name. This
    // equality ignores the order of members.
    EXPECT_EQ(*good, json::parse(R"({"sessionId": "s", "cols": 3, "rows": 2})"));

    // With no declared argument there is no key to read, so even a bytes payload passes, unlike in
    // the last two rows of the table.
    const CommandSpec no_arguments{"list_terminals", &echo_body, Mode::Async, Needs::None, {}};
    EXPECT_TRUE(decode_arguments(no_arguments, json::parse(R"({"anything": [1]})"), Payload::Bytes));
}

// Collects the one answer of a call, from whichever thread gives it.
struct Answers {
    // Atomic because an asynchronous answer arrives on another thread than the one that reads the
    // count.
    std::atomic<int> count{0};
    // A promise takes one value only; a second set_value would throw in the thread that answers.
    std::promise<Result<ordered_json>> first;
    Reply reply()
    {
        // Captures `this`, so the Answers object must outlive the call and its task.
        return [this](Result<ordered_json> answer) {
            // fetch_add returns the old count, so only the first answer sees 0 and fills the
            // promise. A later one is just counted, which leaves a test able to report it. As the
            // count rises first, it is at least 1 once the future is ready.
            if (count.fetch_add(1) == 0)
                first.set_value(std::move(answer));
        };
    }
};

Result<ordered_json> record_body(Context&, const json&)
{
    ordered_json record;  // a record keeps its field order
    record["name"] = "deepseek";
    record["base_url"] = "https://api.example.test";
    return record;
}

TEST(HandleCommand, SyncAnswersOnceBeforeReturningKeepingTheRecordOrder)
{
    const CommandSpec spec{"get_provider", &record_body, Mode::Sync, Needs::None, {}};
    Answers answers;
    handle_command(spec, Context{}, json::object(), Payload::Json, answers.reply());
    // Read without waiting, since a synchronous command must have answered by the time
    // handle_command returns. Stopping here also avoids the get() below, which would block forever
    // if no answer had come.
    ASSERT_EQ(answers.count, 1);
    const auto answer = answers.first.get_future().get();
    ASSERT_TRUE(answer);
    // Sorted by name, `base_url` would come first, so this text shows that the order of insertion
    // survived.
    EXPECT_EQ(orvane::dump_json(*answer), R"({"name":"deepseek","base_url":"https://api.example.test"})");
}

// Points at a promise on the stack of the running test. It must be set before the command starts,
// and the promise must live until the body has stopped waiting.
std::promise<void>* release_async_body = nullptr;
std::atomic<std::thread::id> async_body_thread;

// Holds its task until the test lets go, which gives the test a moment when the command has
// started but cannot have answered. The future can be taken from a promise only once, so each run
// of this body needs a fresh promise. It returns context.command, which the test does not fill in;
// the expected `stream_chat` therefore shows that handle_command sets it.
Result<ordered_json> blocking_body(Context& context, const json&)
{
    async_body_thread = std::this_thread::get_id();
    release_async_body->get_future().wait();
    return ordered_json(context.command);
}

TEST(HandleCommand, AsyncReturnsAtOnceAndAnswersFromItsTask)
{
    std::promise<void> release;
    release_async_body = &release;
    const CommandSpec spec{"stream_chat", &blocking_body, Mode::Async, Needs::None, {{"sessionId", ArgKind::Text}}};

    Answers answers;
    handle_command(spec, Context{}, json::parse(R"({"sessionId": "s"})"), Payload::Json, answers.reply());
    // No race here: the body cannot finish before release.set_value() below.
    EXPECT_EQ(answers.count, 0);
    release.set_value();
    auto future = answers.first.get_future();
    // The limit turns a lost answer into a failed test instead of a hang.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto answer = future.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "stream_chat");
    EXPECT_NE(async_body_thread.load(), std::this_thread::get_id());

    // A decoding failure of an async command also comes from the task.
    Answers refused;
    // `sessionId` is left out, so the call is refused while decoding, before the body could wait
    // on the promise that is already used up.
    handle_command(spec, Context{}, json::object(), Payload::Json, refused.reply());
    auto refusal = refused.first.get_future();
    ASSERT_EQ(refusal.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(refusal.get().error().text,
              "invalid args `sessionId` for command `stream_chat`: command stream_chat missing required key sessionId");
    EXPECT_TRUE(eventually(1s, [&] { return refused.count == 1; }));
}

// The text `boom` must not reach the page: the table expects a fixed sentence with the command's
// name instead.
Result<ordered_json> throwing_body(Context&, const json&)
{
    throw std::runtime_error("boom");
}
// Fails by returning an error, not by throwing, so its text must reach the page unchanged.
Result<ordered_json> failing_body(Context&, const json&)
{
    return orvane::fail("写入配置失败: 磁盘已满", "ENOSPC");
}
// A body with nothing to say still succeeds: nullptr becomes the JSON value null, not an error.
Result<ordered_json> nothing_body(Context&, const json&)
{
    return nullptr;
}
// Shared by several tests, so each one that reads it sets it to 0 first.
std::atomic<int> guarded_body_runs{0};
// Would answer with a successful null if it ran, so both the answer and the counter give away a
// call that should have been stopped before it.
Result<ordered_json> guarded_body(Context&, const json&)
{
    ++guarded_body_runs;
    return nullptr;
}

// `answer` is the expected value as JSON text, or the expected error text.
struct AnswerCase {
    const char* name;
    // Null means the command has no body yet; the frame then answers `未实现` with the command's
    // name.
    Body body;
    Needs needs;
    const char* args;
    // Decides which half of the result is compared: the dumped value when true, the error text
    // when false.
    bool ok;
    std::string answer;
};

void PrintTo(const AnswerCase& param, std::ostream* out) { *out << param.name; }

class AnswerOfTheCall : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerOfTheCall, IsTheBodysOrTheFramesText)
{
    const auto& param = GetParam();
    guarded_body_runs = 0;
    // The spec declares a required `id` whatever the row, so a row can provoke a decoding failure
    // simply by leaving it out.
    const CommandSpec spec{"probe_cmd", param.body, Mode::Sync, param.needs, {{"id", ArgKind::Text}}};
    Answers answers;
    handle_command(spec, Context{}, json::parse(param.args), Payload::Json, answers.reply());
    ASSERT_EQ(answers.count, 1);
    const auto answer = answers.first.get_future().get();
    ASSERT_EQ(bool(answer), param.ok);
    EXPECT_EQ(param.ok ? orvane::dump_json(*answer) : answer.error().text, param.answer);
    // The rows with guarded_body each need a state that the empty Context lacks, so its counter
    // must stay at 0.
    if (param.body == &guarded_body) {
        EXPECT_EQ(guarded_body_runs, 0) << "the body ran without its state";
    }
}

// Two rows fix the order of the checks. With neither `id` nor a body, the answer is the decoding
// error, so decoding comes first. With no body and no database, the answer is `未实现`, so the body
// is looked for before the state. The state rows also fix the field name in each text, which is
// not the name of the Needs value: Gateway reads `state` and Mcp reads `reg`.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerOfTheCall, testing::Values(
    AnswerCase{"nothing_is_null", &nothing_body, Needs::None, R"({"id": "a"})", true, "null"},
    AnswerCase{"body_error_unchanged", &failing_body, Needs::None, R"({"id": "a"})", false, "写入配置失败: 磁盘已满"},
    AnswerCase{"exception_caught", &throwing_body, Needs::None, R"({"id": "a"})", false, "命令执行失败: probe_cmd"},
    AnswerCase{"not_landed", nullptr, Needs::Db, R"({"id": "a"})", false, "未实现: probe_cmd"},
    AnswerCase{"decoding_before_not_landed", nullptr, Needs::None, R"({})", false,
               "invalid args `id` for command `probe_cmd`: command probe_cmd missing required key id"},
    AnswerCase{"database_missing", &guarded_body, Needs::Db, R"({"id": "a"})", false,
               "state not managed for field `db` on command `probe_cmd`; it must be registered before the command is used"},
    AnswerCase{"gateway_missing", &guarded_body, Needs::Gateway, R"({"id": "a"})", false,
               "state not managed for field `state` on command `probe_cmd`; it must be registered before the command is used"},
    AnswerCase{"registry_missing", &guarded_body, Needs::Mcp, R"({"id": "a"})", false,
               "state not managed for field `reg` on command `probe_cmd`; it must be registered before the command is used"},
    AnswerCase{"app_missing", &guarded_body, Needs::App, R"({"id": "a"})", false,
               "state not managed for field `app` on command `probe_cmd`; it must be registered before the command is used"}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits for its task's cancel token, as a long command does, and says whether it saw it raised.
Result<ordered_json> cancellable_body(Context& context, const json&)
{
    // A text of its own, so a failure tells a token that was never handed over from one that was
    // never raised.
    if (!context.cancel)
        return ordered_json("no token");
    // Ends the wait after 5 seconds, so a cancel that never arrives fails the test rather than
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!context.cancel->requested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return ordered_json(context.cancel->requested() ? "cancelled" : "never cancelled");
}

TEST(HandleCommand, AnAsyncBodySeesItsTasksCancelWhenTheRuntimeShutsDown)
{
    // The test shuts this runtime down, so it uses its own and leaves alone the one that calls
    // without a runtime argument fall back to.
    orvane::TaskRuntime runtime;
    const CommandSpec spec{"stream_chat", &cancellable_body, Mode::Async, Needs::None, {}};
    Answers answers;
    handle_command(spec, Context{}, json::object(), Payload::Json, answers.reply(), runtime);
    // The task must be running before the shutdown; otherwise the call could be turned away unrun,
    // which is the case of the next test.
    ASSERT_TRUE(eventually(5s, [&] { return runtime.running_tasks() == 1; }));
    runtime.shutdown(5s);
    auto future = answers.first.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(*future.get(), "cancelled");
}

TEST(HandleCommand, AsyncCallDuringShutdownIsAnsweredAndItsBodyNeverRuns)
{
    orvane::TaskRuntime runtime;
    runtime.shutdown();
    guarded_body_runs = 0;
    const CommandSpec spec{"install_tool", &guarded_body, Mode::Async, Needs::None, {}};
    Answers answers;
    handle_command(spec, Context{}, json::object(), Payload::Json, answers.reply(), runtime);
    // Checked without waiting although the command is asynchronous: after the shutdown no task
    // will run to answer later, so the refusal has to come from within the call.
    ASSERT_EQ(answers.count, 1) << "the page would wait for this answer forever";
    const auto answer = answers.first.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "程序正在退出，命令未执行: install_tool");
    EXPECT_EQ(guarded_body_runs, 0);
}

}  // namespace
