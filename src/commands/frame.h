// What every command handler does around its body: decode the page's arguments by their camelCase
// keys in the declared order, take the managed state, run the body on the calling thread or as a
// task, and answer exactly once with the body's value or its error text.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class TaskRuntime;
}

namespace orvane::commands {

// Sync: runs on the thread that delivers the call (the shell's command thread) and holds it until
// the answer. Async: moves into a task on the shared runtime; the delivery returns at once.
enum class Mode { Sync, Async };

// The kinds of argument a command declares. Optional kinds give null for a missing key or a JSON
// null; every other kind refuses both. Integer kinds take only JSON integers: 3.0 is refused.
enum class ArgKind {
    Text,
    SecretText,    // a string that no error text or log line shows (a password, a token)
    OptionalText,
    Boolean,
    U16,           // 0 to 65535
    I32,
    I64,
    U64,
    OptionalU32,   // 0 to 4294967295
    OptionalI64,
    OptionalU64,
    OptionalReal,  // any JSON number, integers included
    TextMap,       // an object whose members are all strings
    OptionalTextMap,
    TextList,      // an array of strings
    Array,         // an array whose elements the body decodes
    Object,        // an object whose fields the body decodes
    Any,           // any JSON value, null included; only a missing key is refused
};

struct ArgSpec {
    std::string_view key;  // camelCase, matched exactly
    ArgKind kind;
};

// `args` is the validated argument object: every declared key is present, holding a value of its
// kind (integers within range), or null for an absent optional one. Members the page sent that no
// argument names are dropped.
using Body = Result<ordered_json> (*)(Context& context, const json& args);

struct CommandSpec {
    std::string_view name;
    Body body;  // null: the body has not landed, answered "未实现: {name}"
    Mode mode;
    Needs needs;
    std::vector<ArgSpec> args;  // in decoding order
};

// Whether the page sent a JSON value (anything but an object counts as an empty object) or a raw
// byte body, which no argument accepts.
enum class Payload { Json, Bytes };

// Decodes `arguments` by `spec.args` in order. The first failure is the answer: "invalid args `KEY`
// for command `NAME`: REASON". Any thread.
Result<json> decode_arguments(const CommandSpec& spec, const json& arguments, Payload payload = Payload::Json);
// The same, taking the values out of `arguments` instead of copying them (a page's argument may be
// tens of megabytes).
Result<json> decode_arguments(const CommandSpec& spec, json&& arguments, Payload payload = Payload::Json);

// Receives the one answer of a call: the body's value, or an error whose text is shown as it is.
using Reply = std::function<void(Result<ordered_json> answer)>;

// Runs one call to its single answer: decode, then (a missing body answers "未实现: {name}") take
// the state `spec.needs` names, then the body. An exception escaping the body is logged and
// answered "命令执行失败: {name}". Sync calls reply before returning; async ones return at once and
// reply from their task on orvane::TaskRuntime::shared(); one sent once the runtime is shutting
// down is answered at once with "程序正在退出，命令未执行: {name}" and its body never runs. `spec`
// must outlive the call (the command table is static).
// `arguments` is taken over (moved into an async call's task, its values into the decoded object).
void handle_command(const CommandSpec& spec, Context context, json arguments, Payload payload, Reply reply);
// The same with async calls run on `runtime`.
void handle_command(const CommandSpec& spec, Context context, json arguments, Payload payload, Reply reply,
                    TaskRuntime& runtime);

// Readers of the validated argument object, for bodies: each takes a key the command declares with
// that kind, which the frame has checked is there. Any thread.
const std::string& text_argument(const json& args, std::string_view key);                  // Text, SecretText
std::optional<std::string> optional_text_argument(const json& args, std::string_view key);  // OptionalText
std::optional<std::int64_t> optional_i64_argument(const json& args, std::string_view key);  // OptionalI64

// For bodies that decode records further: the frame's texts, for the same opening and reasons.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "invalid type: FOUND, expected EXPECTED", FOUND describing `value` ("integer `5`", "string \"a\"").
std::string invalid_type_reason(const json& value, std::string_view expected);

}  // namespace orvane::commands
