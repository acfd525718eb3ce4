// The MCP servers the chat is connected to and the tools each of them offered, both keyed by server
// id. One registry per run, shared by the MCP commands and the chat; any thread.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::mcp {

class McpConnection;

class McpRegistry {
public:
    // The tool names last discovered, per server id.
    std::map<std::string, std::vector<std::string>> discovered_tools() const;
    // Replaces what server `server_id` is known to offer.
    void set_discovered_tools(const std::string& server_id, std::vector<std::string> tool_names);
    // Forgets the server's connection and tools.
    void forget(const std::string& server_id);

private:
    // Two locks, as the two maps are read and refreshed separately; never both held at once.
    mutable std::mutex m_connections_mutex;
    std::map<std::string, std::shared_ptr<McpConnection>> m_connections;  // guarded by m_connections_mutex
    mutable std::mutex m_tools_mutex;
    std::map<std::string, std::vector<std::string>> m_tools;  // guarded by m_tools_mutex
};

// A new registry with both maps empty. Cannot fail.
std::shared_ptr<McpRegistry> new_mcp_registry();

}  // namespace orvane::mcp
