// The detection cache queries.
#include "db/tools/detection_cache.h"

#include "db/store/connection.h"
#include "db/store/database.h"

#include <cstdint>

namespace orvane::db {

// A failed query leaves `found` without a value and an empty table leaves it holding false, so
// both tests are needed and both cases answer false.
bool detection_cache_exists(const Database& database)
{
    auto found = database.with_connection([](Connection& connection) -> Result<bool> {
        auto statement = TRY(connection.prepare("SELECT 1 FROM detection_cache LIMIT 1"));
        return statement.step();
    });
    return found && *found;
}

Result<std::vector<DetectionCacheEntry>> list_detection_cache(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<std::vector<DetectionCacheEntry>> {
        auto statement = TRY(connection.prepare("SELECT tool_id, installed FROM detection_cache"));
        std::vector<DetectionCacheEntry> entries;
        // A step or column that fails returns out of the lambda at once, so the rows collected so
        // far are dropped rather than handed out as a short list.
        while (TRY(statement.step())) {
            auto tool_id = TRY(statement.text(0));
            const auto installed = TRY(statement.integer(1));
            // The stored flag is a 32-bit integer; anything wider is a broken row, not a "false".
            if (installed < INT32_MIN || installed > INT32_MAX)
                return fail("Integral value out of range at index 1", "detection_cache.installed");
            // Inside the 32-bit range only 1 counts as installed: a stored 2 or -1 passes the
            // check above and still reads as false.
            entries.push_back({std::move(tool_id), installed == 1});
        }
        return entries;
    });
}

Result<> upsert_detection_cache(const Database& database, const std::vector<DetectionCacheEntry>& entries)
{
    return database.with_connection([&](Connection& connection) -> Result<> {
        // An empty list runs no statement and succeeds. Rows are never removed for tools absent
        // from `entries`, so a caller that wants exactly these rows has to clear first.
        for (const auto& entry : entries) {
            auto statement = TRY(connection.prepare(
                "INSERT OR REPLACE INTO detection_cache (tool_id, installed, detected_at) "
                "VALUES (?1, ?2, datetime('now'))"));
            // The flag is written as 1 or 0 to match the `installed == 1` test in
            // list_detection_cache.
            statement.bind(1, entry.tool_id).bind(2, entry.installed ? 1 : 0);
            TRY(statement.run());
        }
        return {};
    });
}

Result<> clear_detection_cache_rows(const Database& database)
{
    return database.with_connection([](Connection& connection) -> Result<> {
        auto statement = TRY(connection.prepare("DELETE FROM detection_cache"));
        return statement.run();
    });
}

}  // namespace orvane::db
