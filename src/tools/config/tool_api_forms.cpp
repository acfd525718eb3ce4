/*
 * A fixed table pairs a tool id with its wire form and the text shown for that form, and both
 * public functions search it through form_of. switch_base ends in one of three ways: base_url
 * alone for an id with no row, the provider's address for the form, or base_url with a note.
 */
#include "tools/config/tool_api_forms.h"

#include "tools/tool_table.h"

#include <array>
#include <fmt/format.h>

namespace orvane::tools {

namespace {

struct ToolForm {
    std::string_view tool_id;
    std::string_view form;
    std::string_view form_name;  // as the user reads it
};

// Codex speaks only the Responses API to a provider; OpenCode's provider entry is the
// OpenAI-compatible one.
constexpr std::array tool_forms = {
    ToolForm{"claude-code", "anthropic", "Anthropic Messages（/v1/messages）"},
    ToolForm{"codex", "openai-responses", "OpenAI Responses（/responses）"},
    ToolForm{"gemini-cli", "gemini", "Gemini（/v1beta/models）"},
    ToolForm{"opencode", "openai-chat", "OpenAI Chat Completions（/chat/completions）"},
};

const ToolForm* form_of(std::string_view tool_id)
{
    for (const auto& entry : tool_forms)
        if (entry.tool_id == tool_id)
            return &entry;
    // Null marks a tool without a fixed form, which is a normal case and not an error.
    return nullptr;
}

}  // namespace

// The view points at a string literal in the table, so it stays valid for the whole run.
std::optional<std::string_view> tool_api_form(std::string_view tool_id)
{
    if (const auto* entry = form_of(tool_id))
        return entry->form;
    return std::nullopt;
}

SwitchBase switch_base(std::string_view tool_id, const db::SwitchedProvider& provider)
{
    const auto* entry = form_of(tool_id);
    if (!entry)
        return {provider.base_url, std::nullopt};
    if (const auto base = provider.api_forms.find(std::string(entry->form)); base != provider.api_forms.end())
        return {base->second, std::nullopt};
    const auto* tool = find_managed_tool(tool_id);
    // An id without an entry in the tool table appears in the note as the id itself.
    const std::string_view tool_name = tool ? tool->display_name : tool_id;
    return {provider.base_url,
            fmt::format("「{0}」没有登记 {1} 所用的 {2} 接口，{1} 可能无法使用它：请为该供应商添加这一接口的地址，或换用支持它的供应商",
                        provider.name, tool_name, entry->form_name)};
}

}  // namespace orvane::tools
