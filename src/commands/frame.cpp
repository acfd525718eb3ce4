/*
 * Carries one call from the page to its single answer. handle_command picks the calling thread or
 * a runtime task; answer_call then has run_body produce the outcome, logs a failure and hands the
 * outcome to the reply. run_body decodes first, so a bad argument is reported ahead of a null body
 * or missing state. Decoding walks the declared arguments in order, tests present values with
 * check_value and converts them with normalised; both ask integer_range which kinds are integers,
 * so limits and stored type come from one place. The argument readers rely on the decoded object
 * holding each declared key.
 */
#include "commands/frame.h"

#include "core/json.h"
#include "core/task_runtime.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace orvane::commands {

namespace {

using Wide = __int128;  // holds every value of both int64 and uint64, for one range check

// Both bounds are inclusive. `expected` is the type name the error text shows, and `is_unsigned`
// picks the JSON integer type that normalised stores.
struct IntegerRange {
    Wide low, high;
    const char* expected;
    bool is_unsigned;
};

// None means "not an integer kind", and check_value and normalised both branch on that. Optional
// kinds can share the plain ranges because decode_arguments deals with their null before any range
// is looked at.
std::optional<IntegerRange> integer_range(ArgKind kind)
{
    constexpr Wide u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr Wide i64_min = std::numeric_limits<std::int64_t>::min();
    constexpr Wide i64_max = std::numeric_limits<std::int64_t>::max();
    switch (kind) {
    case ArgKind::U16: return IntegerRange{0, 65535, "u16", true};
    case ArgKind::I32: return IntegerRange{std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), "i32", false};
    case ArgKind::I64:
    case ArgKind::OptionalI64: return IntegerRange{i64_min, i64_max, "i64", false};
    case ArgKind::U64:
    case ArgKind::OptionalU64: return IntegerRange{0, u64_max, "u64", true};
    case ArgKind::OptionalU32: return IntegerRange{0, std::numeric_limits<std::uint32_t>::max(), "u32", true};
    default: return std::nullopt;
    }
}

// An optional kind left out of this list would have its missing key refused and its null sent on
// to check_value.
bool is_optional(ArgKind kind)
{
    switch (kind) {
    case ArgKind::OptionalText:
    case ArgKind::OptionalU32:
    case ArgKind::OptionalI64:
    case ArgKind::OptionalU64:
    case ArgKind::OptionalReal:
    case ArgKind::OptionalTextMap: return true;
    default: return false;
    }
}

// `value` must be a JSON integer. The stored signedness picks the accessor: 18446744073709551615
// read as int64 would print as -1.
std::string describe_integer(const json& value)
{
    return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                      : std::to_string(value.get<std::int64_t>());
}

// Free text a body stores or hands on as bytes may hold NUL (a terminal's Ctrl-@, a file's own
// bytes). Every other text names a file, a process argument, an address or a record, which the C
// interfaces below would silently cut at the NUL: "a\0b" would open "a".
bool may_hold_nul(std::string_view key)
{
    // Matched by argument key alone, whatever the command, and consulted for Text and OptionalText
    // only. A new key of those kinds refuses NUL until it is listed here; strings inside lists and
    // maps refuse it under any key.
    static constexpr std::string_view free_text[] = {"content", "fileContent", "data", "code", "stdinInput",
                                                     "message", "newMessage", "value", "description", "task",
                                                     "query", "title"};
    return std::ranges::find(free_text, key) != std::end(free_text);
}

std::optional<std::string> nul_reason(const std::string& text)
{
    // The search covers the string's whole stored length, so it finds a NUL in the middle and does
    // not count the terminator.
    if (text.find('\0') == std::string::npos)
        return std::nullopt;
    return "invalid value: a string holding a NUL character, expected a string without NUL";
}

// The reason for a present value that is not of `kind`, or none when it is.
std::optional<std::string> check_value(const json& value, ArgKind kind, std::string_view key)
{
    if (auto range = integer_range(kind)) {
        if (!value.is_number_integer())  // true for unsigned too; false for floats
            return invalid_type_reason(value, range->expected);
        // The sign is kept by reading through the stored type and comparing in Wide. For U16, -1
        // stays -1 and falls below 0, and 70000 exceeds 65535; compared as uint64, -1 would turn
        // into a huge positive number.
        const Wide whole = value.is_number_unsigned() ? Wide(value.get<std::uint64_t>())
                                                      : Wide(value.get<std::int64_t>());
        if (whole < range->low || whole > range->high)
            return fmt::format("invalid value: integer `{}`, expected {}", describe_integer(value), range->expected);
        return std::nullopt;
    }
    switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
        if (!value.is_string())
            return invalid_type_reason(value, "a string");
        return may_hold_nul(key) ? std::nullopt : nul_reason(value.get_ref<const std::string&>());
    case ArgKind::SecretText:
        // The reason reaches the log: it names the type only, never the value.
        if (!value.is_string())
            return fmt::format("invalid type: {}, expected a string", value.type_name());
        return std::nullopt;
    case ArgKind::Boolean:
        if (!value.is_boolean())
            return invalid_type_reason(value, "a boolean");
        return std::nullopt;
    case ArgKind::OptionalReal:
        if (!value.is_number())
            return invalid_type_reason(value, "f64");
        return std::nullopt;
    case ArgKind::TextMap:
    case ArgKind::OptionalTextMap:
        if (!value.is_object())
            return invalid_type_reason(value, "a map");
        for (const auto& [name, member] : value.items()) {
            if (!member.is_string())
                return invalid_type_reason(member, "a string");
            // The member's name is tested first, and its value only when the name passes. get_ref
            // throws on anything but a string, so the type test above has to come before it.
            if (auto reason = nul_reason(name); reason || (reason = nul_reason(member.get_ref<const std::string&>())))
                return reason;
        }
        return std::nullopt;
    case ArgKind::TextList:
        if (!value.is_array())
            return invalid_type_reason(value, "a sequence");
        for (const auto& element : value) {
            if (!element.is_string())
                return invalid_type_reason(element, "a string");
            if (auto reason = nul_reason(element.get_ref<const std::string&>()))
                return reason;
        }
        return std::nullopt;
    // Only the outer shape is checked for Array and Object; element types and NULs inside are left
    // to the body.
    case ArgKind::Array:
        if (!value.is_array())
            return invalid_type_reason(value, "a sequence");
        return std::nullopt;
    case ArgKind::Object:
        if (!value.is_object())
            return invalid_type_reason(value, "a map");
        return std::nullopt;
    // A new ArgKind with no case here and no integer range would also land on this line and pass
    // unchecked.
    default:  // Any
        return std::nullopt;
    }
}

// The value stored in the validated object: integers normalised to the signedness of their kind,
// reals to a float, so a body reads each with one `get`.
json normalised(json&& value, ArgKind kind)
{
    // Call only after check_value has passed, since `get` converts without a range check. The
    // page's 5 may be held as unsigned; for I32 it is stored again as signed 5.
    if (auto range = integer_range(kind)) {
        if (range->is_unsigned)
            return json(value.get<std::uint64_t>());
        return json(value.get<std::int64_t>());
    }
    // An integer is accepted for this kind too, so 3 becomes 3.0 here.
    if (kind == ArgKind::OptionalReal)
        return json(value.get<double>());
    return std::move(value);
}

struct StateItem {
    Needs need;
    const char* name;
    bool (*present)(const Context&);
};

// Row order decides which missing item is reported when several are: app, then db, reg and state.
// The lambdas capture nothing, which lets them convert to plain function pointers.
constexpr StateItem state_items[] = {
    {Needs::App, "app", [](const Context& context) { return context.app != nullptr; }},
    {Needs::Db, "db", [](const Context& context) { return context.db != nullptr; }},
    {Needs::Mcp, "reg", [](const Context& context) { return context.mcp != nullptr; }},
    {Needs::Gateway, "state", [](const Context& context) { return context.gateway != nullptr; }},
};

// Only tests that the pointers are set. Bodies dereference them without a test of their own, so a
// command's `needs` must name each one its body uses.
Result<> take_state(const CommandSpec& spec, const Context& context)
{
    for (const auto& item : state_items)
        if (has(spec.needs, item.need) && !item.present(context))
            return fail(state_missing_text(item.name, spec.name));
    return {};
}

Result<ordered_json> run_body(const CommandSpec& spec, Context& context, json&& arguments, Payload payload)
{
    auto args = TRY(decode_arguments(spec, std::move(arguments), payload));
    // Must come before the call below, which would otherwise go through a null function pointer.
    if (!spec.body)
        return fail(fmt::format("未实现: {}", spec.name));
    TRY(take_state(spec, context));
    // The last catch of the call: nothing is thrown past the frame into the shell's threads.
    try {
        return spec.body(context, args);
    } catch (const std::exception& error) {
        // The exception's message goes into the detail, which answer_call writes to the log, while
        // the text names just the command.
        return fail(fmt::format("命令执行失败: {}", spec.name), error.what());
    } catch (...) {
        return fail(fmt::format("命令执行失败: {}", spec.name), "unknown exception");
    }
}

void answer_call(const CommandSpec& spec, Context& context, json&& arguments, Payload payload, const Reply& reply)
{
    context.command = std::string(spec.name);
    auto answer = run_body(spec, context, std::move(arguments), payload);
    // Logging has to come before the reply, because the reply takes the answer by move.
    if (!answer)
        spdlog::info("[command] {} failed: {}{}", spec.name, answer.error().text,
                     answer.error().detail.empty() ? "" : " (" + answer.error().detail + ")");
    reply(std::move(answer));
}

}  // namespace

// The reference points into `args` and lives no longer than it does. A null or a missing key
// throws, so an OptionalText key needs optional_text_argument instead.
const std::string& text_argument(const json& args, std::string_view key)
{
    return args.at(key).get_ref<const std::string&>();
}

// Null stands for both a missing key and a null from the page, as decode_arguments stores the two
// alike; an empty string is still a value.
std::optional<std::string> optional_text_argument(const json& args, std::string_view key)
{
    const auto& value = args.at(key);
    return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

std::optional<std::int64_t> optional_i64_argument(const json& args, std::string_view key)
{
    const auto& value = args.at(key);
    return value.is_null() ? std::nullopt : std::optional<std::int64_t>(value.get<std::int64_t>());
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Scalars and strings are quoted in full in the result, so a secret must not be passed in;
// check_value builds its own text for SecretText. Arrays and objects are named by kind only.
std::string invalid_type_reason(const json& value, std::string_view expected)
{
    std::string found;
    switch (value.type()) {
    case json::value_t::null: found = "null"; break;
    case json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: found = fmt::format("integer `{}`", describe_integer(value)); break;
    // The JSON form keeps the fraction of a whole float: 3.0, not 3.
    case json::value_t::number_float: found = fmt::format("floating point `{}`", dump_json(value)); break;
    case json::value_t::string: found = "string " + dump_json(value); break;
    case json::value_t::array: found = "sequence"; break;
    case json::value_t::object: found = "map"; break;
    default: found = "bytes"; break;
    }
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

// The explicit copy leaves the caller's object untouched and, being a temporary, selects the
// rvalue overload; passing `arguments` itself would call this function again without end.
Result<json> decode_arguments(const CommandSpec& spec, const json& arguments, Payload payload)
{
    return decode_arguments(spec, json(arguments), payload);
}

// Values are moved out one by one, so after a failure the caller's object may already have lost
// the earlier ones.
Result<json> decode_arguments(const CommandSpec& spec, json&& arguments, Payload payload)
{
    // With an empty object, each required argument is reported as missing, optional ones become
    // null, and a command that declares none still runs.
    if (!arguments.is_object())
        arguments = json::object();
    json& object = arguments;
    json decoded = json::object();
    for (const auto& arg : spec.args) {
        const std::string key(arg.key);
        // Tested inside the loop, so a bytes payload fails on the first declared key, optional or
        // not, while a command without arguments accepts it.
        if (payload == Payload::Bytes)
            return fail(invalid_args_text(key, spec.name,
                                          fmt::format("command {} expected a value for key {} but the IPC call "
                                                      "used a bytes payload",
                                                      spec.name, key)));
        const auto found = object.find(key);
        const bool absent = found == object.end() || found->is_null();
        if (absent && is_optional(arg.kind)) {
            decoded[key] = nullptr;
            continue;
        }
        // Only a missing key stops here. A null for a required kind goes on to check_value, where
        // Text answers "invalid type: null, expected a string" and Any accepts it.
        if (found == object.end())
            return fail(invalid_args_text(key, spec.name,
                                          fmt::format("command {} missing required key {}", spec.name, key)));
        if (auto reason = check_value(*found, arg.kind, arg.key))
            return fail(invalid_args_text(key, spec.name, *reason));
        decoded[key] = normalised(std::move(*found), arg.kind);
    }
    return decoded;
}

void handle_command(const CommandSpec& spec, Context context, json arguments, Payload payload, Reply reply)
{
    handle_command(spec, std::move(context), std::move(arguments), payload, std::move(reply), TaskRuntime::shared());
}

void handle_command(const CommandSpec& spec, Context context, json arguments, Payload payload, Reply reply,
                    TaskRuntime& runtime)
{
    // A sync body runs right here, and `context.cancel` stays as the caller set it.
    if (spec.mode == Mode::Sync) {
        answer_call(spec, context, std::move(arguments), payload, reply);
        return;
    }
    // Shared with the task, so the page is still answered when the runtime refuses it.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The lambda is mutable because it changes its own context and moves its arguments out, so it
    // is good for one run only. It holds `spec` by reference.
    const auto accepted = runtime.try_spawn(
        std::string(spec.name),
        [&spec, context = std::move(context), arguments = std::move(arguments), payload,
         shared_reply](const CancelToken& cancel) mutable -> Result<> {
            // The token arrives only when the task starts, so the pointer cannot be set before the
            // spawn.
            context.cancel = &cancel;
            answer_call(spec, context, std::move(arguments), payload, *shared_reply);
            // Success even when the body failed: that error has already gone to the reply, so the
            // runtime is not told of it.
            return {};
        });
    // A refused task never reaches answer_call, so the log line and the one reply are made here,
    // on the calling thread.
    if (!accepted) {
        spdlog::info("[command] {} refused: the task runtime is shutting down", spec.name);
        (*shared_reply)(fail(fmt::format("程序正在退出，命令未执行: {}", spec.name)));
    }
}

}  // namespace orvane::commands
