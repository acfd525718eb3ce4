// The multi-agent discussion commands; every agent's failure stays inside its own result.
#include "commands/agent/orchestrator_commands.h"

#include "chat/loop/stop_flags.h"
#include "commands/frame.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "db/agent/multiagent.h"
#include "orchestrator/discussion.h"

namespace orvane::commands {

namespace {

template <class Record, class Reader>
Result<std::vector<Record>> read_list(const json& list, std::string_view key, const Context& context, Reader reader)
{
    std::vector<Record> records;
    for (const auto& item : list) {
        auto record = reader(item);
        if (!record)
            return fail(invalid_args_text(key, context.command, record.error().text));
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace

Result<ordered_json> run_subagents(Context& context, const json& args)
{
    const auto tool_ids = args.at("toolIds").get<std::vector<std::string>>();
    // A discussion with an id stops as a chat does: `stop_chat` with that id raises its flag. A stop
    // that came before this task began (the page shows its stop at once) holds: the flag is not
    // lowered here, and the guard removes it when the discussion ends.
    std::optional<chat::ChatStopGuard> guard;
    if (auto discussion_id = optional_text_argument(args, "discussionId"))
        guard.emplace(*discussion_id);
    const CancelToken* cancel = context.cancel;
    const orchestrator::DiscussionStop stop = [&guard, cancel] {
        return (guard && guard->stopped()) || (cancel && cancel->requested());
    };
    return ordered_json(orchestrator::run_subagents(*context.db, text_argument(args, "task"), tool_ids, stop));
}

Result<ordered_json> summarize_discussion(Context& context, const json& args)
{
    const auto results = TRY(read_list<orchestrator::SubAgentResult>(args.at("results"), "results", context,
                                                                     orchestrator::read_subagent_result));
    return ordered_json(TRY(orchestrator::summarize_discussion(*context.db, text_argument(args, "task"), results,
                                                               text_argument(args, "mainToolId"))));
}

Result<ordered_json> save_multiagent_session(Context& context, const json& args)
{
    auto session = db::read_multiagent_session(args.at("session"));
    if (!session)
        return fail(invalid_args_text("session", context.command, session.error().text));
    const auto results = TRY(read_list<db::MultiAgentResult>(args.at("results"), "results", context, db::read_multiagent_result));
    TRY(db::save_multiagent_record(*context.db, *session, results));
    return ordered_json(nullptr);
}

Result<ordered_json> get_multiagent_sessions(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_multiagent_sessions(*context.db, args.at("limit").get<std::int32_t>())));
}

Result<ordered_json> get_multiagent_results(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_multiagent_results(*context.db, text_argument(args, "sessionId"))));
}

Result<ordered_json> delete_multiagent_session(Context& context, const json& args)
{
    TRY(db::remove_multiagent_session(*context.db, text_argument(args, "sessionId")));
    return ordered_json(nullptr);
}

}  // namespace orvane::commands
