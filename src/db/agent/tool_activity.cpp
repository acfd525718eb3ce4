/*
 * Stores executed tool calls in chat_tool_activity and reads them back in two ways: the rows of
 * one session in call order, and pages over the whole table, newest first, with session titles
 * joined in. Both lists sort by id rather than created_at, so calls made within the same second
 * keep their order. The audit query is put together at run time from the filters in use, and its
 * parameters are bound afterwards in matching order.
 */
#include "db/agent/tool_activity.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <string>

namespace orvane::db {

void to_json(ordered_json& out, const ToolActivity& activity)
{
    // ordered_json keeps insertion order, so moving one of these assignments changes the order of
    // the output.
    out = ordered_json::object();
    out["id"] = activity.id;
    out["session_id"] = activity.session_id;
    out["round"] = activity.round;
    out["name"] = activity.name;
    out["arguments"] = activity.arguments;
    out["result_preview"] = activity.result_preview;
    out["created_at"] = activity.created_at;
}

void to_json(ordered_json& out, const AuditLogEntry& entry)
{
    out = ordered_json::object();
    out["id"] = entry.id;
    out["session_id"] = entry.session_id;
    out["session_title"] = entry.session_title;
    out["round"] = entry.round;
    out["name"] = entry.name;
    out["arguments"] = entry.arguments;
    out["result_preview"] = entry.result_preview;
    out["created_at"] = entry.created_at;
}

Result<> insert_tool_activity(const Database& database, std::string_view session_id, std::int64_t round,
                              std::string_view name, std::string_view arguments, std::string_view result_preview)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // id and created_at are left out of the column list, so the table fills them in.
        auto statement = TRY(connection.prepare(
            "INSERT INTO chat_tool_activity (session_id, round, name, arguments, result_preview) "
            "VALUES (?1, ?2, ?3, ?4, ?5)"));
        statement.bind(1, session_id).bind(2, round).bind(3, name).bind(4, arguments).bind(5, result_preview);
        return statement.run();
    });
}

Result<std::vector<ToolActivity>> list_session_tool_activity(const Database& database, std::string_view session_id)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<ToolActivity>> {
        // A session without calls, or an unknown id, gives an empty list and no error.
        auto statement = TRY(connection.prepare(
            "SELECT id, session_id, round, name, arguments, result_preview, created_at FROM chat_tool_activity "
            "WHERE session_id = ?1 ORDER BY id ASC"));
        statement.bind(1, session_id);
        std::vector<ToolActivity> rows;
        while (TRY(statement.step())) {
            ToolActivity row;
            row.id = TRY(statement.integer(0));
            row.session_id = TRY(statement.text(1));
            row.round = TRY(statement.integer(2));
            row.name = TRY(statement.text(3));
            row.arguments = TRY(statement.text(4));
            row.result_preview = TRY(statement.text(5));
            row.created_at = TRY(statement.integer(6));
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// The LEFT JOIN keeps calls whose session row is gone, and COALESCE turns the missing title into
// "", so session_title can be read as plain text. A session whose title is NULL reads as "" too.
Result<std::vector<AuditLogEntry>> list_audit_log_page(const Database& database, const AuditLogQuery& query)
{
    // A true answer also means that the optional holds a value, which the dereferences below
    // depend on.
    const auto used = [](const std::optional<std::string>& filter) { return filter && !filter->empty(); };
    // Built only from constant pieces; the filters and numbers are bound in the order appended.
    std::string sql =
        "SELECT a.id, a.session_id, COALESCE(s.title, ''), a.round, a.name, a.arguments, a.result_preview, "
        "a.created_at FROM chat_tool_activity a LEFT JOIN chat_sessions s ON s.id = a.session_id WHERE 1=1";
    // These views point into `query` and are used by the callback below, which has finished by the
    // time this function returns, so no copies are needed.
    std::vector<std::string_view> filters;
    // WHERE 1=1 holds for every row; it lets either filter start with AND, whether or not the
    // other is in use.
    if (used(query.tool_filter)) {
        sql += " AND a.name = ?";
        filters.push_back(*query.tool_filter);
    }
    if (used(query.session_filter)) {
        sql += " AND a.session_id = ?";
        filters.push_back(*query.session_filter);
    }
    // Pages are cut by offset from the newest row. If three calls are stored between reading
    // offset 0 and offset 200 with a limit of 200, the last three entries of the first page appear
    // again at the start of the second.
    sql += " ORDER BY a.id DESC LIMIT ? OFFSET ?";

    return database.with_connection([&](Connection& connection) -> Result<std::vector<AuditLogEntry>> {
        auto statement = TRY(connection.prepare(sql));
        // SQLite numbers bare ? marks from 1 in the order they stand in the text. With both
        // filters the tool is 1, the session 2, the limit 3 and the offset 4; with none the limit
        // is 1 and the offset 2. A new filter must therefore be appended to `sql` and `filters` at
        // the same point, before the LIMIT clause.
        int index = 1;
        for (const auto filter : filters)
            statement.bind(index++, filter);
        statement.bind(index, query.limit);
        statement.bind(index + 1, query.offset);
        std::vector<AuditLogEntry> entries;
        while (TRY(statement.step())) {
            AuditLogEntry entry;
            entry.id = TRY(statement.integer(0));
            entry.session_id = TRY(statement.text(1));
            entry.session_title = TRY(statement.text(2));
            entry.round = TRY(statement.integer(3));
            entry.name = TRY(statement.text(4));
            entry.arguments = TRY(statement.text(5));
            entry.result_preview = TRY(statement.text(6));
            entry.created_at = TRY(statement.integer(7));
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

}  // namespace orvane::db
