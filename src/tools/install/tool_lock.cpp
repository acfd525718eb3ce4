#include "tools/install/tool_lock.h"

#include <fmt/format.h>

namespace orvane::tools {

Result<ToolLock> ToolLock::take(std::string_view tool_id)
{
    static auto& busy_tools = *new BusyNames;  // never destroyed: tasks may still hold it at exit
    auto hold = busy_tools.take(tool_id);
    if (!hold)
        return fail(fmt::format("{} 正在安装、升级或卸载中，请等待当前操作完成", tool_id));
    return ToolLock(std::move(*hold));
}

}  // namespace orvane::tools
