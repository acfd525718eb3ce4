/*
 * Tests the cache of which tools were found installed, one row per tool id. The fixture opens the
 * application database in a temporary home; the tests write through the upsert function, read back
 * through the list, and go to the connection directly for time stamps and for values the upsert
 * would not store. The lists are sorted before comparing, so the tests rely on no row order.
 */
#include "db/tools/detection_cache.h"

#include "db/store/connection.h"
#include "db/store/database.h"
#include "support/temp_home.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

namespace db = orvane::db;
using db::DetectionCacheEntry;

class DetectionCache : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so m_home is in place by the time the
    // database is opened here.
    DetectionCache() : m_db(db::open_app_database().value()) {}

    // Reads the time stamp straight from the table. The tool must have a row: without one
    // expect_row fails and value() has nothing to return.
    std::string detected_at(const std::string& tool_id)
    {
        return m_db
            .with_connection([&](db::Connection& connection) -> Result<std::string> {
                auto statement = TRY(connection.prepare("SELECT detected_at FROM detection_cache WHERE tool_id = ?1"));
                statement.bind(1, tool_id);
                TRY(statement.expect_row());
                return statement.text(0);
            })
            .value();
    }

    orvane::testing::TempHome m_home;
    db::Database m_db;
};

TEST_F(DetectionCache, RoundTripsEntriesAndClears)
{
    EXPECT_FALSE(db::detection_cache_exists(m_db));
    EXPECT_TRUE(db::list_detection_cache(m_db).value().empty());
    // Writing an empty list succeeds but leaves no row, so the cache still counts as absent.
    ASSERT_TRUE(db::upsert_detection_cache(m_db, {}));
    EXPECT_FALSE(db::detection_cache_exists(m_db));

    ASSERT_TRUE(db::upsert_detection_cache(m_db, {{"codex", true}, {"claude-code", false}}));
    EXPECT_TRUE(db::detection_cache_exists(m_db));
    auto entries = db::list_detection_cache(m_db).value();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tool_id < b.tool_id; });
    EXPECT_EQ(entries, (std::vector<DetectionCacheEntry>{{"claude-code", false}, {"codex", true}}));

    ASSERT_TRUE(db::clear_detection_cache_rows(m_db));
    EXPECT_FALSE(db::detection_cache_exists(m_db));
    EXPECT_TRUE(db::list_detection_cache(m_db).value().empty());
}

TEST_F(DetectionCache, ALaterEntryReplacesTheRowAndOthersStay)
{
    ASSERT_TRUE(db::upsert_detection_cache(m_db, {{"gemini-cli", true}}));
    // An older time stamp, so the rewrite shows as renewed.
    ASSERT_TRUE(m_db.with_connection([](db::Connection& connection) {
        return connection.execute("UPDATE detection_cache SET detected_at = '2000-01-01 00:00:00'");
    }));
    // The codex tool appears twice in one call and the later entry wins: true, then false, ends as
    // a single row with false.
    ASSERT_TRUE(db::upsert_detection_cache(m_db, {{"codex", true}, {"codex", false}, {"gemini-cli", false}}));
    auto entries = db::list_detection_cache(m_db).value();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tool_id < b.tool_id; });
    EXPECT_EQ(entries, (std::vector<DetectionCacheEntry>{{"codex", false}, {"gemini-cli", false}}));
    EXPECT_NE(detected_at("gemini-cli"), "2000-01-01 00:00:00");
}

// Rows written by hand: only a stored 1 reads as installed; a value that is not an integer fails
// the whole list.
TEST_F(DetectionCache, ReadsStoredFlagsStrictly)
{
    ASSERT_TRUE(m_db.with_connection([](db::Connection& connection) {
        // A stored 2 reads as not installed, so the test is for equality with 1 and not for any
        // non-zero value.
        return connection.execute("INSERT INTO detection_cache (tool_id, installed) VALUES ('a', 2), ('b', 1)");
    }));
    auto entries = db::list_detection_cache(m_db).value();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tool_id < b.tool_id; });
    EXPECT_EQ(entries, (std::vector<DetectionCacheEntry>{{"a", false}, {"b", true}}));

    ASSERT_TRUE(m_db.with_connection([](db::Connection& connection) {
        // SQLite keeps the text 'yes' as text even in an integer column, so the insert succeeds
        // and the fault shows only on reading, where the two good rows are lost with it.
        return connection.execute("INSERT INTO detection_cache (tool_id, installed) VALUES ('c', 'yes')");
    }));
    EXPECT_FALSE(db::list_detection_cache(m_db));
}

}  // namespace
