// The CLI agent chat commands; the agent's answers arrive as events, never through these.
#include "commands/agent/orchestrator_commands.h"

#include "commands/frame.h"
#include "core/json.h"
#include "harness/workdir.h"
#include "orchestrator/agent_chat.h"

namespace orvane::commands {

Result<ordered_json> agent_chat_check(Context&, const json& args)
{
    return ordered_json(TRY(orchestrator::agent_chat_check(text_argument(args, "toolId"))));
}

Result<ordered_json> agent_chat_start(Context& context, const json& args)
{
    // Without a folder of the page's, the agent works where the program's own agents do: the
    // folder the user chose for them (a CLI such as Gemini CLI answers only in one it trusts).
    std::optional<std::string> workdir;
    if (context.db)
        workdir = harness::resolve_harness_workdir(*context.db).string();
    return ordered_json(
        TRY(orchestrator::agent_chat_start(text_argument(args, "toolId"), optional_text_argument(args, "cwd"), workdir)));
}

Result<ordered_json> agent_chat_send(Context&, const json& args)
{
    TRY(orchestrator::agent_chat_send(text_argument(args, "sessionId"), text_argument(args, "message")));
    return ordered_json(nullptr);
}

Result<ordered_json> agent_chat_stop(Context&, const json& args)
{
    orchestrator::agent_chat_stop(text_argument(args, "sessionId"));
    return ordered_json(nullptr);
}

Result<ordered_json> agent_chat_list(Context&, const json&) { return orchestrator::agent_chat_list(); }

}  // namespace orvane::commands
