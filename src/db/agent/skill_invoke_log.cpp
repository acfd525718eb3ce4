/*
 * Records skill uses in skill_invoke_log and keeps the table small: record_skill_invoke skips a
 * use that repeats a recent one, and the two prune functions delete rows that a later row of the
 * same tool and slug has overtaken. Age is worked out inside SQLite, by comparing the stored
 * created_at text with datetime('now', modifier), while "newest" means the highest id. Each
 * function does its work in one with_connection callback, which matters where last_insert_rowid or
 * changes is read after the statement it reports on.
 */
#include "db/agent/skill_invoke_log.h"

#include "core/json.h"
#include "db/store/connection.h"
#include "db/store/database.h"

#include <fmt/format.h>

namespace orvane::db {

namespace {

// SQLite's date modifier for "window seconds before now".
std::string window_modifier(std::int64_t window_seconds)
{
    // 60 gives "-60 seconds". A negative window gives a doubled sign, such as "--60 seconds",
    // which SQLite cannot parse; datetime then yields NULL and the comparison holds for no row. In
    // record_skill_invoke that means a count of 0, so the use is stored.
    return fmt::format("-{} seconds", window_seconds);
}

}  // namespace

void to_json(ordered_json& out, const SkillInvokeEntry& entry)
{
    out = ordered_json::object();
    out["created_at"] = entry.created_at;
    out["id"] = entry.id;
    out["skill_name"] = entry.skill_name;
    out["skill_slug"] = entry.skill_slug;
    out["tool_id"] = entry.tool_id;
}

Result<std::int64_t> record_skill_invoke(const Database& database, std::string_view tool_id,
                                         std::string_view skill_slug, std::string_view skill_name,
                                         std::int64_t window_seconds)
{
    const auto modifier = window_modifier(window_seconds);
    return database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
        std::int64_t recent = 0;
        {
            // COUNT(*) gives one row even when nothing matches, so expect_row suits it. The bound
            // is inclusive: with a window of 60, a use stored at 12:00:00 still blocks its pair at
            // 12:01:00 but no longer at 12:01:01. skill_name takes no part in the match.
            auto count = TRY(connection.prepare(
                "SELECT COUNT(*) FROM skill_invoke_log WHERE tool_id = ?1 AND skill_slug = ?2 "
                "AND created_at >= datetime('now', ?3)"));
            count.bind(1, tool_id).bind(2, skill_slug).bind(3, modifier);
            TRY(count.expect_row());
            recent = TRY(count.integer(0));
        }
        if (recent > 0)
            return 0;
        // id and created_at are not named, so the table supplies both.
        auto insert = TRY(connection.prepare(
            "INSERT INTO skill_invoke_log (tool_id, skill_slug, skill_name) VALUES (?1, ?2, ?3)"));
        insert.bind(1, tool_id).bind(2, skill_slug).bind(3, skill_name);
        TRY(insert.run());
        return connection.last_insert_rowid();
    });
}

Result<std::int64_t> prune_recent_skill_invokes(const Database& database, std::int64_t window_seconds)
{
    const auto modifier = window_modifier(window_seconds);
    return database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
        // The subquery lists the newest id of each pair that has a recent row, and the outer test
        // spares those. Take a window of 60 and one pair with id 1 from yesterday, id 5 from 10
        // seconds ago and id 9 from 2 seconds ago: 9 is spared, 5 is deleted, and 1 fails the age
        // test and stays. One bind serves both uses of ?1.
        auto statement = TRY(connection.prepare(
            "DELETE FROM skill_invoke_log WHERE created_at >= datetime('now', ?1) AND id NOT IN ("
            "SELECT MAX(id) FROM skill_invoke_log GROUP BY tool_id, skill_slug "
            "HAVING MAX(created_at) >= datetime('now', ?1))"));
        statement.bind(1, modifier);
        TRY(statement.run());
        return connection.changes();
    });
}

Result<std::int64_t> prune_skill_invoke_log(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::int64_t> {
        // Without the age test, ids 3, 7 and 9 of one pair shrink to 9, and a pair with a single
        // row loses nothing.
        auto statement = TRY(connection.prepare(
            "DELETE FROM skill_invoke_log WHERE id NOT IN "
            "(SELECT MAX(id) FROM skill_invoke_log GROUP BY tool_id, skill_slug)"));
        TRY(statement.run());
        return connection.changes();
    });
}

Result<std::vector<SkillInvokeEntry>> list_recent_skill_invokes(const Database& database, std::uint32_t limit)
{
    return database.with_connection([&](Connection& connection) -> Result<std::vector<SkillInvokeEntry>> {
        auto statement = TRY(connection.prepare(
            "SELECT id, tool_id, skill_slug, skill_name, created_at FROM skill_invoke_log ORDER BY id DESC LIMIT ?1"));
        // Widened so that a large limit stays positive: 4294967295 as a signed 32-bit value would
        // be -1, which SQLite reads as no limit.
        statement.bind(1, static_cast<std::int64_t>(limit));
        std::vector<SkillInvokeEntry> rows;
        while (TRY(statement.step())) {
            SkillInvokeEntry row;
            row.id = TRY(statement.integer(0));
            row.tool_id = TRY(statement.text(1));
            row.skill_slug = TRY(statement.text(2));
            row.skill_name = TRY(statement.text(3));
            row.created_at = TRY(statement.text(4));
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

}  // namespace orvane::db
