// The wire form each managed tool speaks to a provider (db/tools/providers.h names the forms), and
// the base address a switch writes for it.
#pragma once
#include "db/tools/tool_api_config.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

// "claude-code" "anthropic", "codex" "openai-responses", "gemini-cli" "gemini", "opencode"
// "openai-chat"; none for a tool that takes the provider's base URL as it is (the others).
std::optional<std::string_view> tool_api_form(std::string_view tool_id);

// The base URL a switch of `tool_id` writes: the provider's base for the tool's form. A provider
// that serves no such form gets its base_url written, and the note says the tool may not be able
// to use it ("「{provider}」没有登记 {tool} 所用的 {form} 接口…").
struct SwitchBase {
    std::string base_url;
    std::optional<std::string> note;
};
SwitchBase switch_base(std::string_view tool_id, const db::SwitchedProvider& provider);

}  // namespace orvane::tools
