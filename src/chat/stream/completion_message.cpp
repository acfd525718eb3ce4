/*
 * Reads a provider answer that came as one plain body instead of an event stream, and words the
 * messages for errors and cut answers. read_plain_body sorts a body into error, completion or
 * neither; for a completion it takes the token usage from the document and the rest from the first
 * choice. The small member readers turn a missing or mistyped field into null, empty or zero, so
 * an odd body leaves gaps in the result instead of ending the read.
 */
#include "chat/stream/completion_message.h"

#include "core/json.h"
#include "core/text/utf8.h"

#include <fmt/format.h>
#include <limits>

namespace orvane::chat {

namespace {

// How much of a body that is no event stream the error text shows.
constexpr std::size_t shown_body_bytes = 300;

// The pointer aims into `object` and is good only while that stays alive and unchanged. A member
// that holds JSON null is still found, so callers that care have to test for it.
const json* member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string string_member(const json& object, const char* key)
{
    const auto* found = member(object, key);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t token_count(const json& usage, const char* key)
{
    const auto* found = member(usage, key);
    if (!found)
        return 0;
    // Comes before the integer check because unsigned values count as integers too. A value above
    // the signed 64-bit maximum, such as 9223372036854775808, gives 0 instead of turning negative.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(value) : 0;
    }
    return found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// A piece's text: a string, or (nested typed pieces) the text of its "text" pieces.
void append_piece_text(const json& value, std::string& out)
{
    if (value.is_string()) {
        out += value.get_ref<const std::string&>();
        return;
    }
    // The call below goes back into read_content_parts, so pieces may be nested several levels
    // deep; reasoning found inside them lands in `ignored` and is dropped.
    std::string ignored;
    if (value.is_array())
        read_content_parts(value, out, ignored);
}

}  // namespace

// Appends to both strings and clears neither, so pieces join in order without a separator.
// Elements of another type are skipped.
void read_content_parts(const json& parts, std::string& text, std::string& reasoning)
{
    if (!parts.is_array())
        return;
    for (const auto& part : parts) {
        const std::string type = string_member(part, "type");
        if (type == "text" || type == "output_text") {
            if (const auto* value = member(part, "text"))
                append_piece_text(*value, text);
        } else if (type == "refusal") {
            if (const auto* value = member(part, "refusal"))
                append_piece_text(*value, text);
        } else if (type == "thinking" || type == "reasoning") {
            // The first key present wins, even when its value adds no text, so a piece that
            // carries two of them is not added twice.
            for (const char* key : {"thinking", "reasoning", "text"})
                if (const auto* value = member(part, key)) {
                    append_piece_text(*value, reasoning);
                    break;
                }
        }
    }
}

// Tries the most readable form first: {"message": "busy"} gives busy, while {"code": 5} has no
// message and is shown as its JSON text.
std::string provider_error_text(const json& error)
{
    if (error.is_string() && !error.get_ref<const std::string&>().empty())
        return error.get<std::string>();
    if (auto message = string_member(error, "message"); !message.empty())
        return message;
    return dump_json(error);
}

PlainBody read_plain_body(std::string_view body)
{
    PlainBody plain;
    auto document = parse_json(body);
    if (!document || !document->is_object())
        return plain;
    // Checked before the choices, so a body with both counts as an error; an "error" of null
    // counts as absent.
    if (const auto* error = member(*document, "error"); error && !error->is_null()) {
        plain.kind = PlainBodyKind::Error;
        plain.error = provider_error_text(*error);
        return plain;
    }
    const auto* choices = member(*document, "choices");
    if (!choices || !choices->is_array())
        return plain;
    // Set before the first choice is looked at, so an empty choice list still counts as a
    // completion, with its usage and no text.
    plain.kind = PlainBodyKind::Completion;
    auto& completion = plain.completion;
    if (const auto* usage = member(*document, "usage"); usage && usage->is_object())
        completion.usage = TokenUsage{token_count(*usage, "prompt_tokens"), token_count(*usage, "completion_tokens"),
                                      token_count(*usage, "total_tokens")};
    if (choices->empty() || !(*choices)[0].is_object())
        return plain;
    const auto& choice = (*choices)[0];
    completion.finish_reason = string_member(choice, "finish_reason");
    const auto* message = member(choice, "message");
    if (!message || !message->is_object())
        return plain;
    if (const auto* content = member(*message, "content")) {
        if (content->is_string())
            completion.text = content->get<std::string>();
        else
            read_content_parts(*content, completion.text, completion.reasoning);
    }
    if (completion.text.empty())
        completion.text = string_member(*message, "refusal");
    completion.reasoning = string_member(*message, "reasoning_content") + completion.reasoning;
    if (const auto* calls = member(*message, "tool_calls"); calls && calls->is_array())
        for (const auto& item : *calls) {
            const auto* function = member(item, "function");
            auto name = function ? string_member(*function, "name") : std::string();
            // A non-empty name also proves that `function` is not null, which the dereference
            // below relies on.
            if (name.empty())
                continue;
            // Some providers give the arguments as an object rather than its JSON text.
            const auto* arguments = member(*function, "arguments");
            std::string text;
            if (arguments && arguments->is_string())
                text = arguments->get<std::string>();
            else if (arguments && !arguments->is_null())
                text = dump_json(*arguments);
            // The last value is the position among the calls kept: if the first of two has no
            // name, the second gets 0.
            completion.tool_calls.push_back(
                StreamedToolCall{string_member(item, "id"), std::move(name), std::move(text), completion.tool_calls.size()});
        }
    return plain;
}

std::string not_event_stream_text(const std::optional<std::string>& content_type, std::string_view body)
{
    std::string shown;
    // The cut comes before the escapes, so the shown text can exceed 300 bytes: one 0x1b byte
    // becomes the four characters \x1b.
    for (const char c : lossy_utf8(utf8_cut(body, shown_body_bytes))) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\n' && c != '\t')
            shown += fmt::format("\\x{:02x}", byte);
        else
            shown += c;
    }
    if (body.size() > shown_body_bytes)
        shown += "…";
    return fmt::format("服务器返回的不是事件流（Content-Type: {}）: {}",
                       content_type && !content_type->empty() ? *content_type : std::string("未给出"), shown);
}

bool finish_reason_cuts(std::string_view finish_reason)
{
    // "max_tokens" is the Anthropic form of "length", which some relays pass on.
    return finish_reason == "length" || finish_reason == "max_tokens" || finish_reason == "content_filter";
}

// Every reason but content_filter gets the length wording, even "stop", so finish_reason_cuts has
// to be asked first.
std::string cut_answer_note(std::string_view finish_reason)
{
    return finish_reason == "content_filter" ? std::string("【回答被服务方的内容过滤截断（finish_reason: content_filter）】")
                                             : fmt::format("【回答达到长度上限，在此截断（finish_reason: {}）】", finish_reason);
}

}  // namespace orvane::chat
