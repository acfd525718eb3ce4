#include "orchestrator/delegation.h"

#include "core/json.h"

namespace orvane::orchestrator {

json delegate_tool_schema()
{
    return {{"type", "function"},
            {"function",
             {{"name", "delegate_agent"},
              {"description",
               "把一个独立的子任务委派给子 Agent 执行，并返回它的汇报。mode: general=调研(只读) / plan=规划(只读,输出计划) / "
               "build=执行(可写文件/执行命令)。"},
              {"parameters",
               {{"type", "object"},
                {"properties",
                 {{"mode", {{"type", "string"}, {"enum", {"general", "plan", "build"}}, {"description", "子 Agent 的工作模式"}}},
                  {"task", {{"type", "string"}, {"description", "自包含的子任务描述（目标、范围、验收标准）"}}},
                  {"context", {{"type", "string"}, {"description", "可选的补充上下文"}}}}},
                {"required", {"mode", "task"}}}}}}};
}

// FIXME: sub-agents are not built yet; the model is told so and may do the task itself.
std::string run_subagent(commands::AppHandle*, const db::Database&, const SubagentTask&)
{
    return "【委派失败】子 Agent 暂不可用，请直接使用工具完成该子任务";
}

}  // namespace orvane::orchestrator
