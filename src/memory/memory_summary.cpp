/*
 * Turns a memory file's text into one chat completion request and digs the model's reply out of
 * the JSON answer. The tool's configuration supplies address, key and model, post_json does the
 * exchange, and each stage that fails returns its own message, so a caller can tell a request
 * without an answer from a refused, broken or oddly shaped one.
 */
#include "memory/memory_summary.h"

#include "core/json.h"
#include "core/text/utf8.h"
#include "db/tools/tool_api_config.h"
#include "memory/json_post.h"

#include <fmt/format.h>

namespace orvane::memory {

std::string summary_instruction(std::string_view file_content)
{
    return fmt::format("你是一个专业的记忆文件分析助手。请分析以下记忆文件的内容，提取关键信息并按结构化方式重写。\n"
                       "\n"
                       "要求：\n"
                       "1. 提取所有事实性信息（用户身份、偏好、技术栈、项目背景等）\n"
                       "2. 按类别整理（如：身份信息、技术偏好、项目信息、行为准则）\n"
                       "3. 删除过期或重复内容\n"
                       "4. 保持简洁、清晰\n"
                       "5. 如果内容已有良好结构，只补充缺失的关键信息\n"
                       "\n"
                       "记忆文件内容：\n"
                       "```\n"
                       "{}\n"
                       "```",
                       file_content);
}

Result<std::string> summarize_memory_file(const db::Database& database, std::string_view tool_id,
                                          std::string_view file_content, std::chrono::milliseconds timeout)
{
    const auto config = TRY(db::get_tool_api_config(database, tool_id));
    std::string_view base = config.base_url;
    // All trailing slashes go, so a base ending in "/v1//" gives "/v1/chat/completions". The view
    // points into config, which has to outlive it.
    while (base.ends_with('/'))
        base.remove_suffix(1);

    // Keys in ascending order, as json's sorted objects write them.
    const json body = {{"messages", json::array({json{{"content", summary_instruction(file_content)}, {"role", "user"}}})},
                       {"model", config.model},
                       {"stream", false}};
    auto sent = post_json({.url = fmt::format("{}/chat/completions", base),
                           .bearer_key = config.api_key,
                           .body = dump_json(body),
                           .timeout = timeout});
    if (!sent)
        return fail(fmt::format("请求 API 失败: {}", sent.error().text), sent.error().detail);
    // The status is tested before body_error, so a 500 whose body broke off is still reported as
    // an API error, with "Unknown error" in place of the partial text.
    if (sent->status < 200 || sent->status > 299)
        return fail(fmt::format("API 返回错误: {}", sent->body_error ? "Unknown error" : lossy_utf8(sent->body)));
    if (sent->body_error)
        return fail(fmt::format("解析响应失败: {}", sent->body_error->text), sent->body_error->detail);
    const auto parsed = parse_json(sent->body);
    if (!parsed)
        return fail(fmt::format("解析响应失败: {}", parsed.error().text), parsed.error().detail);

    // Stays null unless choices[0].message.content exists with the expected type at every step; an
    // empty choices array or a null content therefore ends in the format error below. An empty
    // string counts as an answer. The pointer refers into parsed, so the text is copied out on
    // return.
    const json* content = nullptr;
    if (parsed->is_object())
        if (auto choices = parsed->find("choices"); choices != parsed->end() && choices->is_array() && !choices->empty())
            if (const auto& first = choices->front(); first.is_object())
                if (auto message = first.find("message"); message != first.end() && message->is_object())
                    if (auto text = message->find("content"); text != message->end() && text->is_string())
                        content = &*text;
    if (!content)
        return fail("API 返回格式异常");
    return content->get<std::string>();
}

}  // namespace orvane::memory
