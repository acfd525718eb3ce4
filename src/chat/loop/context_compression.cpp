/*
 * Shrinks a message list in place by swapping the texts of old tool rounds for one-line
 * placeholders. compress_context rescans the list before each step, picks the earliest tool round
 * not yet replaced and has compress_round overwrite its texts, until both limits hold or a step
 * gains nothing. No state is kept between calls: which rounds are done is read back from the
 * placeholder itself. Roles, tool_calls and the number of messages stay as they were.
 */
#include "chat/loop/context_compression.h"

#include "chat/prompt/message_builder.h"
#include "core/events.h"
#include "core/json.h"

#include <fmt/format.h>

namespace orvane::chat {

namespace {

bool has_role(const json& message, std::string_view role)
{
    if (!message.is_object())
        return false;
    const auto found = message.find("role");
    return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == role;
}

bool is_tool_round(const json& message)
{
    if (!has_role(message, "assistant"))
        return false;
    const auto calls = message.find("tool_calls");
    return calls != message.end() && calls->is_array() && !calls->empty();
}

std::size_t text_bytes(const json& message)
{
    if (!message.is_object())
        return 0;
    const auto content = message.find("content");
    return content != message.end() && content->is_string() ? content->get_ref<const std::string&>().size() : 0;
}

// Puts `placeholder` in place of the message's content and answers the bytes saved (0 when the
// old content was not text or was shorter).
std::size_t replace_content(json& message, std::string placeholder)
{
    // Both are read before the assignment overwrites the old text. Content that is null or missing
    // also becomes the placeholder but saves 0 bytes.
    const std::size_t old_size = text_bytes(message);
    const bool was_text = message.contains("content") && message["content"].is_string();
    const std::size_t new_size = placeholder.size();
    message["content"] = std::move(placeholder);
    return was_text && old_size > new_size ? old_size - new_size : 0;
}

// Compresses the tool round whose assistant message is at `at`, numbered `number`; answers the saving.
std::size_t compress_round(json& messages, std::size_t at, std::size_t number)
{
    json& assistant = messages[at];
    const auto names = tool_call_names(assistant["tool_calls"]);
    std::size_t saving =
        replace_content(assistant, fmt::format("[第 {} 轮工具调用已压缩：{}]", number, fmt::join(names, ", ")));
    // The first message with another role ends the round. In round 3 a result of 5000 bytes
    // becomes a placeholder of 50 bytes, which saves 4950; the size is taken first because the
    // placeholder quotes it.
    for (std::size_t next = at + 1; next < messages.size() && has_role(messages[next], "tool"); ++next) {
        const std::size_t old_size = text_bytes(messages[next]);
        saving += replace_content(messages[next], fmt::format("[第 {} 轮工具结果已压缩，原 {} 字符]", number, old_size));
    }
    return saving;
}

}  // namespace

bool is_compressed_tool_round(const json& message)
{
    if (!message.is_object())
        return false;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_string())
        return false;
    const auto& text = content->get_ref<const std::string&>();
    // "[第" is 4 bytes of UTF-8, 1 for the bracket and 3 for the character. Both pieces come from
    // compress_round's text for the assistant message; change them there alone and finished rounds
    // would count as uncompressed again.
    return text.size() >= 4 && text.starts_with("[第") && text.find("已压缩") != std::string::npos;
}

std::size_t estimate_context_size(const json& messages)
{
    if (!messages.is_array())
        return 0;
    std::size_t size = 0;
    for (const auto& message : messages) {
        size += text_bytes(message);
        if (!message.is_object())
            continue;
        // Compression leaves the arguments in the list, so a round with long ones still weighs on
        // the estimate afterwards.
        const auto calls = message.find("tool_calls");
        if (calls == message.end() || !calls->is_array())
            continue;
        for (const auto& call : *calls) {
            if (!call.is_object() || !call.contains("function") || !call["function"].is_object())
                continue;
            const auto& function = call["function"];
            const auto arguments = function.find("arguments");
            if (arguments != function.end() && arguments->is_string())
                size += arguments->get_ref<const std::string&>().size();
        }
    }
    return size;
}

std::size_t compress_context(json& messages, std::size_t round_limit, std::size_t size_limit, std::uint32_t round,
                             std::string_view session_id, const StoreToolActivity& store)
{
    if (!messages.is_array())
        return 0;
    std::size_t total_rounds = 0;
    for (const auto& message : messages)
        total_rounds += is_tool_round(message) ? 1 : 0;
    // Guards the subtraction, which would wrap for a list without tool rounds.
    const std::size_t most = total_rounds == 0 ? 0 : total_rounds - 1;

    std::size_t compressed = 0;
    // Each pass replaces one round, then everything is measured anew. With 10 short uncompressed
    // rounds and a round_limit of 8, two passes replace rounds 1 and 2, the third finds 8 left and
    // stops, and the answer is 2.
    while (compressed < most) {
        std::size_t uncompressed = 0;
        std::size_t first_at = messages.size();
        std::size_t first_number = 0;
        std::size_t number = 0;
        for (std::size_t at = 0; at < messages.size(); ++at) {
            if (!is_tool_round(messages[at]))
                continue;
            // Replaced rounds count too, so the number in a placeholder is the round's place among
            // the list's tool rounds, not the `round` argument.
            ++number;
            if (is_compressed_tool_round(messages[at]))
                continue;
            if (uncompressed++ == 0) {
                first_at = at;
                first_number = number;
            }
        }
        if (estimate_context_size(messages) <= size_limit && uncompressed <= round_limit)
            break;
        // Still over the size limit with no round left to replace, as when long user texts fill
        // the list.
        if (first_at == messages.size())
            break;
        if (compress_round(messages, first_at, first_number) == 0)
            break;  // the round stays replaced but is not counted
        ++compressed;
    }
    if (compressed == 0)
        return 0;

    const std::string summary = fmt::format("上下文压缩：已将 {} 个较早轮次的工具结果摘要化，当前上下文约 {} 字符",
                                            compressed, estimate_context_size(messages));
    emit_json_event("tool_exec",
                    {{"arguments", ""},
                     {"name", "context_compress"},
                     {"result_preview", summary},
                     {"round", round},
                     {"session_id", session_id}});
    if (store)
        store(ToolActivity{std::string(session_id), round, "context_compress", "", summary});
    return compressed;
}

}  // namespace orvane::chat
