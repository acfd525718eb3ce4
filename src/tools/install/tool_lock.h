// One installation, upgrade or uninstallation at a time per managed tool. Any thread.
#pragma once
#include "core/process/busy_names.h"
#include "core/result.h"
#include <string_view>

namespace orvane::tools {

// Held for the length of one operation on a tool; released on destruction.
class ToolLock {
public:
    // Refuses with "{tool} 正在安装、升级或卸载中，请等待当前操作完成" while another holder has it.
    static Result<ToolLock> take(std::string_view tool_id);

private:
    explicit ToolLock(BusyNames::Hold hold) : m_hold(std::move(hold)) {}
    BusyNames::Hold m_hold;
};

}  // namespace orvane::tools
