/*
 * Converts multi-agent sessions and their results between JSON, C++ records and two SQLite tables.
 * Incoming JSON goes through read_multiagent_session and read_multiagent_result, which check one
 * member after another and stop at the first failure; the to_json overloads write the same member
 * names back out. The storage functions borrow the connection through with_connection and run
 * their statements inside that one callback, and the two that write open a transaction there as
 * well. Errors travel as Result values: TRY leaves the enclosing function or lambda at the first
 * failure, so an error inside a transaction callback reaches the transaction.
 */
#include "db/agent/multiagent.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <fmt/format.h>

namespace orvane::db {

namespace {

// Describes a value for the "invalid type" messages, scalars by their value and containers just by
// their kind. The order of the tests matters: is_number also holds for integers, so the integer
// test has to come first. For example, 7 gives "integer `7`" and 7.5 gives "floating point `7.5`";
// a string keeps the quotes that dump puts around it.
std::string type_name(const json& value)
{
    if (value.is_null())
        return "null";
    if (value.is_boolean())
        return fmt::format("boolean `{}`", value.get<bool>());
    if (value.is_number_integer())
        return fmt::format("integer `{}`", value.dump());
    if (value.is_number())
        return fmt::format("floating point `{}`", value.dump());
    if (value.is_string())
        return fmt::format("string {}", value.dump());
    return value.is_array() ? "a sequence" : "a map";
}

// The returned pointer points into `object`, so it is valid only while that object lives
// unchanged. A key that is present with a null value counts as found; the type checks of the
// callers then refuse it.
Result<const json*> member(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return fail(fmt::format("missing field `{}`", key));
    return &*found;
}

Result<std::string> text_member(const json& object, const char* key)
{
    const json* value = TRY(member(object, key));
    // Null is not taken as an empty string: {"id": null} fails here with "invalid type: null,
    // expected a string", while an object without id has already failed in member.
    if (!value->is_string())
        return fail(fmt::format("invalid type: {}, expected a string", type_name(*value)));
    return value->get<std::string>();
}

Result<std::int64_t> integer_member(const json& object, const char* key)
{
    const json* value = TRY(member(object, key));
    // is_number_integer holds for signed and unsigned values alike, so an unsigned one needs its
    // upper bound checked before it is read as int64_t. 9223372036854775807 passes,
    // 9223372036854775808 is refused instead of turning negative, and 5.0 is refused because it is
    // held as floating point.
    if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
        return fail(fmt::format("invalid type: {}, expected i64", type_name(*value)));
    return value->get<std::int64_t>();
}

// Succeeds when the value is an object and fails otherwise. The readers call it first because find
// on a non-object gives end(): without this check an array would be reported as a missing `id`
// rather than as the wrong type.
Result<> not_object(const json& value)
{
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected a map", type_name(value)));
    return {};
}

}  // namespace

void to_json(ordered_json& out, const MultiAgentSession& session)
{
    out = ordered_json{{"id", session.id},
                       {"task", session.task},
                       {"main_tool_id", session.main_tool_id},
                       {"created_at", session.created_at},
                       {"updated_at", session.updated_at}};
}

void to_json(ordered_json& out, const MultiAgentResult& result)
{
    // `error` is written even when there is none, as null, which read_multiagent_result takes back
    // as no error. Both arms are spelled ordered_json so that the conditional has one type.
    out = ordered_json{{"id", result.id},
                       {"session_id", result.session_id},
                       {"tool_id", result.tool_id},
                       {"agent_name", result.agent_name},
                       {"content", result.content},
                       {"error", result.error ? ordered_json(*result.error) : ordered_json(nullptr)},
                       {"is_summary", result.is_summary},
                       {"created_at", result.created_at}};
}

Result<MultiAgentSession> read_multiagent_session(const json& value)
{
    TRY(not_object(value));
    MultiAgentSession session;
    // Members are checked in the order written here, so an object lacking both id and task is
    // reported for id alone.
    session.id = TRY(text_member(value, "id"));
    session.task = TRY(text_member(value, "task"));
    session.main_tool_id = TRY(text_member(value, "main_tool_id"));
    session.created_at = TRY(integer_member(value, "created_at"));
    session.updated_at = TRY(integer_member(value, "updated_at"));
    return session;
}

Result<MultiAgentResult> read_multiagent_result(const json& value)
{
    TRY(not_object(value));
    MultiAgentResult result;
    result.id = TRY(text_member(value, "id"));
    result.session_id = TRY(text_member(value, "session_id"));
    result.tool_id = TRY(text_member(value, "tool_id"));
    result.agent_name = TRY(text_member(value, "agent_name"));
    result.content = TRY(text_member(value, "content"));
    // The one member that may be left out: a missing `error` and a null one both leave the
    // optional empty, while "" is kept as an error with empty text. Another type fails just as it
    // does for the required strings.
    if (const auto error = value.find("error"); error != value.end() && !error->is_null()) {
        if (!error->is_string())
            return fail(fmt::format("invalid type: {}, expected a string", type_name(*error)));
        result.error = error->get<std::string>();
    }
    const json* summary = TRY(member(value, "is_summary"));
    if (!summary->is_boolean())
        return fail(fmt::format("invalid type: {}, expected a boolean", type_name(*summary)));
    result.is_summary = summary->get<bool>();
    result.created_at = TRY(integer_member(value, "created_at"));
    return result;
}

Result<> save_multiagent_record(const Database& database, const MultiAgentSession& session,
                                const std::vector<MultiAgentResult>& results)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        return connection.transaction([&]() -> Result<> {
            auto row = TRY(connection.prepare("INSERT OR REPLACE INTO multiagent_sessions (id, task, main_tool_id, created_at, "
                                              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
            TRY(row.bind(1, session.id).bind(2, session.task).bind(3, session.main_tool_id).bind(4, session.created_at)
                    .bind(5, session.updated_at)
                    .run());
            for (const auto& result : results) {
                // Each result goes in under its own session_id, which is not compared with
                // session.id. The caller has to set them equal for list_multiagent_results to find
                // the answers by the session's id.
                auto answer = TRY(connection.prepare(
                    "INSERT OR REPLACE INTO multiagent_results (id, session_id, tool_id, agent_name, content, error, "
                    "is_summary, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
                // The flag is stored as 1 or 0, which list_multiagent_results turns back into a
                // bool with `!= 0`.
                TRY(answer.bind(1, result.id).bind(2, result.session_id).bind(3, result.tool_id).bind(4, result.agent_name)
                        .bind(5, result.content)
                        .bind(6, result.error)
                        .bind(7, result.is_summary ? 1 : 0)
                        .bind(8, result.created_at)
                        .run());
            }
            return {};
        });
    });
}

Result<std::vector<MultiAgentSession>> list_multiagent_sessions(const Database& database, std::int32_t limit)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<MultiAgentSession>> {
        // Columns are read by position counted from 0, while parameters count from 1, so the
        // SELECT list and the indexes below must change together. A limit of 0 gives an empty
        // list. Sessions with equal created_at come in no fixed order, because the query has no
        // second sort key.
        auto statement = TRY(connection.prepare(
            "SELECT id, task, main_tool_id, created_at, updated_at FROM multiagent_sessions ORDER BY created_at DESC LIMIT ?1"));
        statement.bind(1, std::int64_t(limit));
        std::vector<MultiAgentSession> sessions;
        // step answers true while there is a row. A failed step or column read leaves the lambda,
        // and the sessions gathered so far are dropped with it.
        while (TRY(statement.step())) {
            MultiAgentSession session;
            session.id = TRY(statement.text(0));
            session.task = TRY(statement.text(1));
            session.main_tool_id = TRY(statement.text(2));
            session.created_at = TRY(statement.integer(3));
            session.updated_at = TRY(statement.integer(4));
            sessions.push_back(std::move(session));
        }
        return sessions;
    });
}

Result<std::vector<MultiAgentResult>> list_multiagent_results(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<MultiAgentResult>> {
        // A session id without rows gives an empty list and no error, so the answer does not tell
        // an unknown session from one without results.
        auto statement = TRY(connection.prepare(
            "SELECT id, session_id, tool_id, agent_name, content, error, is_summary, created_at FROM multiagent_results "
            "WHERE session_id = ?1 ORDER BY created_at ASC"));
        statement.bind(1, session_id);
        std::vector<MultiAgentResult> results;
        while (TRY(statement.step())) {
            MultiAgentResult result;
            result.id = TRY(statement.text(0));
            result.session_id = TRY(statement.text(1));
            result.tool_id = TRY(statement.text(2));
            result.agent_name = TRY(statement.text(3));
            result.content = TRY(statement.text(4));
            // Read as nullable, unlike the other texts, so that "no error" stays distinct from an
            // error with empty text.
            result.error = TRY(statement.optional_text(5));
            result.is_summary = TRY(statement.integer(6)) != 0;
            result.created_at = TRY(statement.integer(7));
            results.push_back(std::move(result));
        }
        return results;
    });
}

Result<> remove_multiagent_session(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        return connection.transaction([&]() -> Result<> {
            // The same id is matched against session_id here and against id below. Results go
            // first, so at no step do they refer to a session row that this call has already
            // removed. An id that is not stored matches no row, which SQLite does not treat as an
            // error.
            auto results = TRY(connection.prepare("DELETE FROM multiagent_results WHERE session_id = ?1"));
            TRY(results.bind(1, session_id).run());
            auto session = TRY(connection.prepare("DELETE FROM multiagent_sessions WHERE id = ?1"));
            return session.bind(1, session_id).run();
        });
    });
}

}  // namespace orvane::db
