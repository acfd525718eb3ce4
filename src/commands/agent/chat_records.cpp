/*
 * Answers the page's requests about stored chats, running answers, session traces and the session
 * cache. A body typically reads its arguments, makes one call into the database or chat layer and
 * turns the result into JSON, with TRY passing a failure on as it came. The stored records are
 * reached through context.db; live answers, stops and traces are found by session id alone.
 * Deleting a session touches all three, so the order of its steps matters.
 */
#include "commands/agent/chat_records.h"

#include "chat/loop/live_answers.h"
#include "chat/loop/session_cache_cleanup.h"
#include "chat/loop/session_trace.h"
#include "chat/loop/stop_flags.h"
#include "commands/frame.h"
#include "core/json.h"
#include "db/agent/chat_sessions.h"
#include "db/agent/tool_activity.h"

namespace orvane::commands {

Result<ordered_json> create_chat_session(Context& context, const json& args)
{
    // A session may be created without a `userId`; the database layer then receives an empty
    // optional, not 0.
    return ordered_json(TRY(db::insert_chat_session(*context.db, text_argument(args, "toolId"), optional_i64_argument(args, "userId"))));
}

Result<ordered_json> get_chat_sessions(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_chat_sessions(*context.db, text_argument(args, "toolId"), optional_i64_argument(args, "userId"))));
}

Result<ordered_json> get_chat_messages(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_chat_messages(*context.db, text_argument(args, "sessionId"))));
}

Result<ordered_json> send_chat_message(Context& context, const json& args)
{
    return ordered_json(TRY(db::send_chat_message(*context.db, text_argument(args, "sessionId"), text_argument(args, "role"),
                                                  text_argument(args, "content"), optional_i64_argument(args, "userId"))));
}

Result<ordered_json> rename_chat_session(Context& context, const json& args)
{
    TRY(db::set_chat_session_title(*context.db, text_argument(args, "sessionId"), text_argument(args, "title")));
    return ordered_json(nullptr);
}

Result<ordered_json> delete_chat_session(Context& context, const json& args)
{
    const auto session_id = text_argument(args, "sessionId");
    // A chat still answering in the session ends first, as the stop button ends it, instead of
    // running (and being paid for) to an end it cannot store.
    chat::request_chat_stop(session_id);
    // The database goes before the trace: if this step fails, TRY returns here and the trace is
    // still there for the session that remains. If the trace removal fails afterwards, the command
    // answers that error although the session is already gone from the database.
    TRY(db::remove_chat_session(*context.db, session_id));
    // The trace holds every question and answer: it goes with the session.
    TRY(chat::remove_session_trace(session_id));
    return ordered_json(nullptr);
}

Result<ordered_json> get_tool_activity(Context& context, const json& args)
{
    return ordered_json(TRY(db::list_session_tool_activity(*context.db, text_argument(args, "sessionId"))));
}

Result<ordered_json> get_audit_log(Context& context, const json& args)
{
    db::AuditLogQuery query;
    // With neither number sent, the query covers the first 200 entries; the page after that is
    // asked for with offset 200.
    query.limit = optional_i64_argument(args, "limit").value_or(200);
    query.offset = optional_i64_argument(args, "offset").value_or(0);
    query.tool_filter = optional_text_argument(args, "toolFilter");
    query.session_filter = optional_text_argument(args, "sessionFilter");
    return ordered_json(TRY(db::list_audit_log_page(*context.db, query)));
}

Result<ordered_json> stop_chat(Context&, const json& args)
{
    // The outcome is not reported: the page gets null whether or not a chat was answering.
    chat::request_chat_stop(text_argument(args, "sessionId"));
    return ordered_json(nullptr);
}

Result<ordered_json> get_live_answer(Context&, const json& args)
{
    const auto content = chat::live_answer(text_argument(args, "sessionId"));
    ordered_json out = ordered_json::object();
    // An answer that has begun but shows no text yet and a session with no answer both give an
    // empty `content`; only `answering` tells them apart.
    out["answering"] = content.has_value();
    out["content"] = content.value_or("");
    return out;
}

Result<ordered_json> list_sessions(Context&, const json&)
{
    // Starts as an explicit array so that having no traces gives [] and not null.
    ordered_json pairs = ordered_json::array();
    for (const auto& [name, seconds] : chat::list_session_traces())
        pairs.push_back(ordered_json::array({name, seconds}));
    return pairs;
}

Result<ordered_json> replay_session_events(Context&, const json& args)
{
    return chat::replay_session_trace(text_argument(args, "sessionId"));
}

Result<ordered_json> cleanup_sessions_cache(Context&, const json& args)
{
    const auto& keep = args.at("keepCheckpoints");
    // The key itself must be present, since at() throws without it. Null means that no number was
    // given and becomes an empty optional, 0 stays a real 0, and a value such as "5" throws a JSON
    // type error.
    const auto keep_checkpoints = keep.is_null() ? std::nullopt : std::optional<std::uint64_t>(keep.get<std::uint64_t>());
    return ordered_json(TRY(chat::cleanup_sessions_cache(keep_checkpoints)));
}

Result<ordered_json> estimate_cleanable_space(Context&, const json&)
{
    return ordered_json(TRY(chat::estimate_cleanable_space()));
}

}  // namespace orvane::commands
