// The two conversions between an MCP server and the model: a listed tool into the function
// definition the model is offered, and a tool result's content into the text the model reads.
#pragma once
#include "core/json_fwd.h"
#include <string>
#include <string_view>

namespace orvane::mcp {

// {"type": "function", "function": {name offered_mcp_tool_name(server, tool), description
// "[MCP·{server}] {description or name}", parameters}}: the input schema unchanged when it has a
// top-level "type", else an open object schema.
json mcp_tool_to_definition(std::string_view server_id, const json& tool);

// One line per content item: a text item's text, an embedded resource's "text", "[非文本内容，已忽略]"
// for any other kind (images, audio, a resource of bytes); the
// whole trimmed of white space at both ends.
std::string mcp_content_to_text(const json& content);

}  // namespace orvane::mcp
