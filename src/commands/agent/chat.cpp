/*
 * Runs one chat turn for the page: it gathers the request and the services the chat loop needs,
 * then hands both to run_chat and answers once that returns. State from the context is copied into
 * the services, while delegation, memory files and skill indexing are passed as callbacks that the
 * loop calls when it needs them.
 */
#include "commands/agent/chat.h"

#include "chat/loop/chat_loop.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "memory/tool_memory_files.h"
#include "orchestrator/delegation.h"
#include "skills/library/installed_skills.h"
#include "skills/library/skill_index.h"

namespace orvane::commands {

Result<ordered_json> stream_chat(Context& context, const json& args)
{
    chat::ChatRequest request{text_argument(args, "sessionId"), text_argument(args, "toolId"),
                              text_argument(args, "newMessage")};
    chat::ChatServices services;
    services.db = context.db;
    services.app = context.app;
    services.window_label = context.window_label;
    services.mcp = context.mcp;
    services.cancel = context.cancel;
    services.delegate_tool = [] { return orchestrator::delegate_tool_schema(); };
    orchestrator::SubagentServices subagent;
    subagent.db = context.db;
    subagent.app = context.app;
    subagent.mcp = context.mcp;
    subagent.cancel = context.cancel;
    // Captures `subagent` by value, so the callback does not depend on this function's locals. The
    // cancel token is a plain pointer and must outlive every call.
    services.run_subagent = [subagent](const chat::DelegationRequest& delegation) {
        return orchestrator::run_subagent(subagent, {delegation.tool_id, delegation.session_id, delegation.subagent_id,
                                                     delegation.call_id, delegation.mode, delegation.task,
                                                     delegation.context, delegation.round, delegation.stops_at_start});
    };
    services.list_memory_files = [](std::string_view tool_id) { return memory::list_tool_memory_files(tool_id); };
    services.skills_folder = skills::skills_dir();
    // The index task can outlive this call, so it holds its own shared pointer to the database
    // rather than a reference to `context`. It watches the token its own task is given, not
    // context.cancel.
    services.start_skill_index = [database = context.db] {
        TaskRuntime::shared().spawn("index skill embeddings", [database](const CancelToken& cancel) -> Result<> {
            skills::index_skill_embeddings(*database, &cancel);
            return {};
        });
    };
    TRY(chat::run_chat(request, services));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
