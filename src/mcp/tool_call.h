// One MCP tool call of the agent: the server and tool of the name it was offered under, the
// server's row loaded, its kept connection taken (made when there is none), one `tools/call` sent
// on it. The connection stays for the next call, so a server keeps its state between calls; a call
// that timed out on a server that then does not answer a ping ends that server, so the next call
// starts it afresh instead of waiting on it again.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "mcp/tool_names.h"
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {
class CancelToken;
}
namespace orvane::db {
class Database;
}

namespace orvane::mcp {

struct McpCallLimits {
    // A server that accepts the connection and never answers the initialisation gives up here.
    std::chrono::seconds initialize{30};
    std::chrono::seconds call{90};  // from the moment `tools/call` is sent
    // After a call timed out: a server that does not answer a ping in this long is stuck, and ended.
    std::chrono::seconds ping{5};
};

// Put before the first answer of a server that was started again after its connection ended:
// whatever it held from earlier calls (a page it opened, a session) is gone.
inline constexpr std::string_view restarted_notice = "（MCP 服务器已重新启动，之前的状态已丢失）";

// Cut at every "__": valid with at least three pieces of which the first is "mcp"; the server is
// the second piece, the tool the rest joined again with "__".
std::optional<McpToolName> parse_mcp_tool_name(std::string_view full_name);

// The server and tool of a name the model called: the pair it was offered for, else, for a name
// never offered in this run, parse_mcp_tool_name's reading.
std::optional<McpToolName> resolve_mcp_tool_name(std::string_view full_name);

// The tool's result text, or the error text of the call (texts as the model reads them, without
// the "MCP 工具调用失败: " prefix the bridge adds). A call runs at most once: only a request that
// cannot have reached the server (its connection had ended, the HTTP session is gone) is sent once
// more, on a new connection of the row as it is then, and not at all when the row was disabled or
// deleted meanwhile; a request that was written and not answered fails. The first answer on a
// connection that replaced one which carried calls begins with restarted_notice and a line feed.
// Raising `stop` ends the call within a moment: the server is sent `notifications/cancelled` for it
// and the text is "MCP 工具 '{}' 调用已取消". Blocking.
Result<std::string> call_mcp_tool(const db::Database& db, std::string_view tool_name, const json& args,
                                  McpCallLimits limits = {}, const CancelToken* stop = nullptr);

// "{client name} {major.minor} 已移除 SSE 支持，请将该 server 类型改为 streamable-http"
std::string tool_call_sse_refusal_text();

}  // namespace orvane::mcp
