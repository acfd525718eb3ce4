// One installation, upgrade or uninstallation at a time per managed tool. Any thread.
#pragma once
#include "core/result.h"
#include <string>
#include <string_view>

namespace orvane::tools {

// Held for the length of one operation on a tool; released on destruction.
class ToolLock {
public:
    // Refuses with "{tool} 正在安装、升级或卸载中，请等待当前操作完成" while another holder has it.
    static Result<ToolLock> take(std::string_view tool_id);
    ToolLock(ToolLock&& other) noexcept : m_tool_id(std::move(other.m_tool_id)) { other.m_tool_id.clear(); }
    ToolLock& operator=(ToolLock&&) = delete;
    ~ToolLock();

private:
    explicit ToolLock(std::string tool_id) : m_tool_id(std::move(tool_id)) {}
    std::string m_tool_id;  // empty once moved from
};

}  // namespace orvane::tools
