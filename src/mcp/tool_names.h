// The names under which MCP tools are offered to the model. Providers take a function name only when
// it matches ^[a-zA-Z0-9_-]{1,64}$ and refuse the whole request otherwise, while MCP allows tool
// names with dots or in any script and server ids hold what the user typed. Each (server, tool)
// pair gets a name that fits and that no other pair has in this run, and a table maps the name
// back: splitting at "__" cannot, since ids and tool names may hold "__" themselves. Any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

struct McpToolName {
    std::string server_id;
    std::string tool;
    bool operator==(const McpToolName&) const = default;
};

inline constexpr std::size_t max_offered_name_bytes = 64;

// "mcp__{server}__{tool}" when both fit as they are and the server id reads back from it (letters,
// digits, "_" and "-"; no "__" in the id and no "_" at its end; 64 bytes in all). Otherwise the
// same with every other character as "_", cut to fit, and "_" with eight hex digits of a hash of
// the pair after it. A pair keeps its first name for the run; one whose name another pair has
// already gets another hash.
std::string offered_mcp_tool_name(std::string_view server_id, std::string_view tool);

// The pair an offered name stands for; none for a name this run never offered.
std::optional<McpToolName> offered_mcp_tool(std::string_view name);

}  // namespace orvane::mcp
