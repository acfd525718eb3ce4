#include "tools/install/tool_lock.h"

#include <fmt/format.h>
#include <mutex>
#include <set>

namespace orvane::tools {

namespace {

std::mutex busy_mutex;
std::set<std::string, std::less<>> busy_tools;  // guarded by busy_mutex

}  // namespace

Result<ToolLock> ToolLock::take(std::string_view tool_id)
{
    std::lock_guard lock(busy_mutex);
    if (!busy_tools.emplace(tool_id).second)
        return fail(fmt::format("{} 正在安装、升级或卸载中，请等待当前操作完成", tool_id));
    return ToolLock(std::string(tool_id));
}

ToolLock::~ToolLock()
{
    if (m_tool_id.empty())
        return;
    std::lock_guard lock(busy_mutex);
    busy_tools.erase(m_tool_id);
}

}  // namespace orvane::tools
