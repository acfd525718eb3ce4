#include "mcp/chat_tools.h"

#include "core/json.h"

namespace orvane::mcp {

// FIXME: discovery is not built yet: nothing is contacted and no server has cached tools.
Result<> collect_mcp_tools(McpRegistry&, const db::Database&)
{
    return {};
}

json collect_mcp_tool_defs(const McpRegistry&)
{
    return json::array();
}

}  // namespace orvane::mcp
