/*
 * Turns what an MCP server sends into what the model is given, keeping no state between calls.
 * Names, descriptions and texts are checked to be strings before they are read, so a missing or
 * mistyped one falls back to a default or a placeholder. Result text is gathered item by item and
 * trimmed once at the end.
 */
#include "mcp/conversion.h"

#include "core/json.h"
#include "mcp/tool_names.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvane::mcp {

namespace {

// The text without Unicode white space at either end.
std::string trim_unicode_space(const std::string& text)
{
    // U8_NEXT moves next past one whole code point and makes c negative on malformed UTF-8, so a
    // broken byte counts as text and stops the trimming.
    auto is_space_at = [&](int32_t index, int32_t& next) {
        UChar32 c;
        next = index;
        U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), c);
        return c >= 0 && u_isUWhiteSpace(c);
    };
    int32_t begin = 0;
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t next; begin < size && is_space_at(begin, next);)
        begin = next;
    int32_t end = size;
    while (end > begin) {
        int32_t start = end;
        UChar32 c;
        U8_PREV(text.data(), 0, start, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = start;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

json mcp_tool_to_definition(std::string_view server_id, const json& tool)
{
    std::string name;
    if (auto found = tool.find("name"); found != tool.end() && found->is_string())
        name = found->get<std::string>();
    std::string description = name;
    if (auto found = tool.find("description"); found != tool.end() && found->is_string())
        description = found->get<std::string>();

    json parameters = {{"type", "object"}, {"properties", json::object()}};
    if (auto schema = tool.find("inputSchema"); schema != tool.end())
        parameters = *schema;
    // A schema that is no object, such as null, lands here too. One without a type is replaced
    // whole, so the properties it listed are dropped.
    if (!parameters.contains("type"))
        parameters = {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", true}};

    return {{"type", "function"},
            {"function",
             {{"name", offered_mcp_tool_name(server_id, name)},
              {"description", fmt::format("[MCP·{}] {}", server_id, description)},
              {"parameters", std::move(parameters)}}}};
}

namespace {

// The result points into item, so it is valid only while item lives unchanged.
const json* embedded_resource(const json& item)
{
    if (!item.is_object() || item.value("type", json()) != "resource")
        return nullptr;
    const auto found = item.find("resource");
    return found != item.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

std::string mcp_content_to_text(const json& content)
{
    std::string text;
    if (content.is_array())
        for (const auto& item : content) {
            // A text item whose text is missing or not a string ends at the placeholder.
            if (item.is_object() && item.contains("type") && item["type"] == "text" && item.contains("text") &&
                item["text"].is_string())
                text += item["text"].get<std::string>();
            // An embedded resource with text (a file's content, a page) is text too; one of bytes is not.
            else if (const auto* resource = embedded_resource(item); resource && resource->contains("text") &&
                                                                     (*resource)["text"].is_string())
                text += (*resource)["text"].get<std::string>();
            else
                text += "[非文本内容，已忽略]";
            // Items "a" and "b" build "a\nb\n", which the final trim makes "a\nb"; content that is
            // no array gives an empty string.
            text += '\n';
        }
    return trim_unicode_space(text);
}

}  // namespace orvane::mcp
