/*
 * Tests how opening a database brings an older file up to date. Each test builds a file at an
 * earlier version by running the program's own schema statements up to that number, adds or breaks
 * something with raw SQL, then calls `Database::open_path` and reads the result back through a
 * separate SQL connection. Setup has to come before the opening, since that call runs the pending
 * versions, the backfills and the tool seeding.
 */
#include "db/store/migrations.h"

#include "db/store/database.h"
#include "db/store/settings.h"
#include "raw_sql.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace db = orvane::db;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// A file as a release that stopped at `last` left it: that release's statements and records.
void make_file_at_version(const fs::path& file, int last)
{
    // Stopping at the first higher number relies on `schema_versions()` being in ascending order.
    RawSql sql(file);
    for (const auto& version : db::schema_versions()) {
        if (version.version > last)
            break;
        for (const auto statement : version.statements)
            sql.exec(std::string(statement));
        // Recorded after the version's own statements, so `schema_version` must exist once the
        // first version has run.
        sql.exec("INSERT INTO schema_version (version) VALUES (" + std::to_string(version.version) + ")");
    }
}

// The unit is a string, not a char, so a character of several UTF-8 bytes such as 字 is repeated
// whole. A count of 0 gives an empty string.
std::string repeated(const std::string& unit, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

struct SessionCase {
    const char* name;
    std::string title;                       // before the start
    std::vector<std::pair<std::string, std::string>> messages;  // role, content, in id order
    std::string expected_title;
    std::string expected_preview;
};

class FileAtVersion8 : public testing::Test {
protected:
    TempHome home;
    // Built from `home`, so it must stay declared after it.
    fs::path file = home.app_data() / "tarnwell.db";
    void SetUp() override
    {
        // SQLite creates a missing file but not a missing directory.
        fs::create_directories(file.parent_path());
        make_file_at_version(file, 8);
    }
};

TEST_F(FileAtVersion8, ReceivesTheMissingVersionsAndTheBackfillsInOneStart)
{
    // The cases pin the limits, counted in characters and not bytes: a title keeps 30 and then
    // gets "…", a preview keeps 60 with no mark. So 70 letters give a title of 30 plus "…" and a
    // preview of 60. Only the placeholder title 新对话 is replaced, and only if a user message
    // exists; an empty one still counts and leaves the title empty.
    const std::vector<SessionCase> sessions = {
        {"five", "新对话", {{"user", "你好世界呀"}}, "你好世界呀", "你好世界呀"},
        {"thirty", "新对话", {{"user", repeated("字", 30)}}, repeated("字", 30), repeated("字", 30)},
        {"thirty_one", "新对话", {{"user", repeated("字", 31)}}, repeated("字", 30) + "…", repeated("字", 31)},
        {"seventy", "新对话", {{"user", repeated("a", 70)}}, repeated("a", 30) + "…", repeated("a", 60)},
        {"first_user_message", "新对话", {{"assistant", "hi"}, {"user", "first"}, {"user", "second"}}, "first", "first"},
        {"renamed", "我的标题", {{"user", "abc"}}, "我的标题", "abc"},
        {"no_user_message", "新对话", {{"assistant", "only"}}, "新对话", ""},
        {"empty_message", "新对话", {{"user", ""}}, "", ""},
    };
    {
        RawSql sql(file);
        sql.exec("INSERT INTO settings (key, value) VALUES ('embedding_provider', 'olvu-api'), "
                 "('embedding_model', 'text-embedding-3-small')");
        // The texts are pasted into the SQL unescaped, so no case may contain a single quote.
        for (const auto& session : sessions) {
            sql.exec(std::string("INSERT INTO chat_sessions (id, tool_id, title) VALUES ('") + session.name +
                     "', 'codex', '" + session.title + "')");
            for (const auto& [role, content] : session.messages)
                sql.exec(std::string("INSERT INTO chat_messages (session_id, role, content) VALUES ('") + session.name +
                         "', '" + role + "', '" + content + "')");
        }
    }

    auto database = db::Database::open_path(file);
    ASSERT_TRUE(database) << database.error().text;

    RawSql sql(file);
    // Counts records, not the highest number: the numbering has gaps, as 22 rows reach version 25.
    EXPECT_EQ(sql.column("SELECT version FROM schema_version ORDER BY version").size(), 22u);
    for (const auto& session : sessions) {
        const auto row = sql.rows(std::string("SELECT title, preview FROM chat_sessions WHERE id = '") + session.name + "'");
        EXPECT_EQ(row.at(0).at(0), session.expected_title) << session.name;
        EXPECT_EQ(row.at(0).at(1), session.expected_preview) << session.name;
    }
    EXPECT_EQ(db::read_setting(*database, "embedding_provider").value(), "volcengine");
    EXPECT_EQ(db::read_setting(*database, "embedding_model").value(), "doubao-embedding-vision-251215");
    EXPECT_EQ(sql.scalar("SELECT name FROM providers WHERE id = 'volcengine'"), "火山引擎");

    // Version 23 ran once: the user's own choice of the former default stays.
    ASSERT_TRUE(db::write_setting(*database, "embedding_provider", "olvu-api"));
    // A second start on the same file; if version 23 ran again, it would turn the setting back to
    // "volcengine".
    ASSERT_TRUE(db::Database::open_path(file));
    EXPECT_EQ(sql.scalar("SELECT value FROM settings WHERE key = 'embedding_provider'"), "olvu-api");
}

TEST(Migration, AFailurePartWayLeavesThePreviousVersionAndTheNextStartSucceeds)
{
    TempHome home;
    const fs::path file = home.root() / "tarnwell.db";
    make_file_at_version(file, 19);
    RawSql sql(file);
    // Version 20 alters chat_sessions and then chat_messages; without chat_messages it fails at
    // its second statement, after the first one ran.
    sql.exec("DROP TABLE chat_messages");

    auto failed = db::Database::open_path(file);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Migration v20 error: no such table: chat_messages");
    EXPECT_EQ(sql.scalar("SELECT MAX(version) FROM schema_version"), "19");
    // The first statement's column is gone too, so the version is undone as a whole. Had it
    // stayed, the retry would fail on adding a column that already exists.
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM pragma_table_info('chat_sessions') WHERE name = 'user_id'"), "0");

    // Put back without `user_id`, so that version 20 has that column to add on the retry.
    sql.exec("CREATE TABLE chat_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, "
             "role TEXT NOT NULL, content TEXT NOT NULL, timestamp INTEGER DEFAULT (strftime('%s','now')), "
             "FOREIGN KEY (session_id) REFERENCES chat_sessions(id) ON DELETE CASCADE)");
    auto reopened = db::Database::open_path(file);
    ASSERT_TRUE(reopened) << reopened.error().text;
    EXPECT_EQ(sql.scalar("SELECT MAX(version) FROM schema_version"), "25");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM pragma_table_info('chat_messages') WHERE name = 'user_id'"), "1");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM cli_tools"), "10");
}

TEST(Migration, AFailedSeedInsertFailsTheOpeningWithItsText)
{
    TempHome home;
    const fs::path file = home.root() / "tarnwell.db";
    make_file_at_version(file, 23);
    RawSql sql(file);
    // Makes every insert into `cli_tools` fail with a known text, while the table itself stays
    // valid.
    sql.exec("CREATE TRIGGER refuse_tools BEFORE INSERT ON cli_tools BEGIN SELECT RAISE(ABORT, 'no tools'); END");
    auto failed = db::Database::open_path(file);
    ASSERT_FALSE(failed);
    // The bare SQLite text, without the "Migration v…" prefix that a failing version gets.
    EXPECT_EQ(failed.error().text, "no tools");
}

}  // namespace
