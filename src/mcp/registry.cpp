#include "mcp/registry.h"

namespace orvane::mcp {

std::map<std::string, std::vector<std::string>> McpRegistry::discovered_tools() const
{
    std::lock_guard lock(m_tools_mutex);
    return m_tools;
}

void McpRegistry::set_discovered_tools(const std::string& server_id, std::vector<std::string> tool_names)
{
    std::lock_guard lock(m_tools_mutex);
    m_tools[server_id] = std::move(tool_names);
}

void McpRegistry::forget(const std::string& server_id)
{
    std::shared_ptr<McpConnection> dropped;  // released after the lock, so its teardown never runs under it
    {
        std::lock_guard lock(m_connections_mutex);
        if (auto found = m_connections.find(server_id); found != m_connections.end()) {
            dropped = std::move(found->second);
            m_connections.erase(found);
        }
    }
    std::lock_guard lock(m_tools_mutex);
    m_tools.erase(server_id);
}

std::shared_ptr<McpRegistry> new_mcp_registry()
{
    return std::make_shared<McpRegistry>();
}

}  // namespace orvane::mcp
