/*
 * Tests opening the application database, the schema and seed rows it gets, the lock and statement
 * cache around its one connection, and the debug log. Each test works in a temporary home, so
 * files, modes and log contents can be compared exactly. Operations enter through with_connection
 * or the db functions, and RawSql looks at the file from outside or edits it between two openings.
 * The failure tests first bring a file, a disk or the lock into a bad state, then check the error
 * text and what was left unchanged.
 */
#include "db/store/database.h"

#include "db/store/connection.h"
#include "db/store/debug_log.h"
#include "db/store/settings.h"
#include "db/tools/providers.h"
#include "platform/paths.h"
#include "raw_sql.h"
#include "support/file_text.h"
#include "support/small_filesystem.h"
#include "support/temp_home.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <sstream>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace db = orvane::db;
using orvane::testing::RawSql;
using orvane::testing::TempHome;

// Sets or clears the file's immutable flag (the superuser's only bar to writing it).
bool set_immutable(const fs::path& file, bool on)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first and only the immutable bit is changed, so the file's other
    // attributes survive. A file system without such flags makes the ioctl fail, and the caller
    // gets false.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Gives the permission bits without the file type. lstat does not follow a symlink, so a link
// would show its own mode, and a path that does not exist gives 0 from the zeroed struct.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

using orvane::testing::read_file;

// Puts a comma before an item only once the text is no longer empty: {"a", "b"} gives "a,b", an
// empty list gives "". This lets a whole column be compared as one string.
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

TEST(OpenAppDatabase, CreatesAPrivateFileAtTheNewestVersionWithItsSeedRows)
{
    TempHome home;
    auto database = db::open_app_database();
    ASSERT_TRUE(database) << database.error().text;
    const fs::path file = home.data() / "com.orvane.app" / "tarnwell.db";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);

    RawSql sql(file);
    // SQLite's own tables, whose names start with sqlite_, are left out, so the list holds just
    // what the schema creates.
    EXPECT_EQ(joined(sql.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "ORDER BY name")),
              "chat_messages,chat_sessions,chat_tool_activity,cli_tools,config_templates,cron_jobs,detection_cache,"
              "mcp_server_tools,mcp_servers,memory_embeddings,memory_embeddings_stamp,multiagent_results,multiagent_sessions,providers,"
              "schema_version,settings,skill_invoke_log,token_usage_log,tool_provider_configs,usage_alerts");
    EXPECT_EQ(joined(sql.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' "
                                "ORDER BY name")),
              "idx_chat_messages_session,idx_chat_sessions_tool,idx_cron_jobs_tool,idx_ma_results_session,"
              "idx_mcp_servers_enabled,idx_mem_src,idx_providers_category,idx_providers_enabled,"
              "idx_skill_invoke_created,idx_token_usage_created,idx_token_usage_tool,idx_tool_activity_session,"
              "idx_tpc_active");
    // The numbering skips 9, 10 and 12, so the newest version is 25 although the table has 22
    // rows.
    EXPECT_EQ(joined(sql.column("SELECT version FROM schema_version ORDER BY version")),
              "1,2,3,4,5,6,7,8,11,13,14,15,16,17,18,19,20,21,22,23,24,25");
    // Columns that later versions add come after the first ones, in the order of their versions.
    EXPECT_EQ(joined(sql.column("SELECT name FROM pragma_table_info('providers')")),
              "id,name,base_url,api_key,icon,category,enabled,sort_order,created_at,updated_at,api_key_signup_url,"
              "input_price,output_price,api_forms");
    EXPECT_EQ(joined(sql.column("SELECT name FROM pragma_table_info('chat_sessions')")),
              "id,tool_id,title,created_at,updated_at,preview,user_id");
    EXPECT_EQ(joined(sql.column("SELECT name FROM pragma_table_info('mcp_servers')")),
              "id,name,transport,command,args,url,env,headers,enabled,created_at,updated_at,pid,running");

    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM cli_tools"), "10");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM providers"), "21");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM mcp_servers"), "11");
    // Joining the column checks the number of rows too: a second provider without a sign-up
    // address would show after a comma.
    EXPECT_EQ(joined(sql.column("SELECT id FROM providers WHERE api_key_signup_url IS NULL")), "ollama");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM providers WHERE api_key IS NOT NULL"), "0");
    EXPECT_EQ(joined(sql.column("SELECT id FROM mcp_servers WHERE enabled = 1 ORDER BY id")), "filesystem,memory,puppeteer");
    EXPECT_EQ(sql.scalar("SELECT env FROM mcp_servers WHERE id = 'slack'"), R"({"SLACK_BOT_TOKEN": "", "SLACK_TEAM_ID": ""})");
    // The placeholder %USERPROFILE% is stored unexpanded, and the texts are compared with their
    // spaces, since the column holds plain text and not a normalised form.
    EXPECT_EQ(sql.scalar("SELECT args FROM mcp_servers WHERE id = 'filesystem'"),
              R"(["-y", "@modelcontextprotocol/server-filesystem", "%USERPROFILE%"])");
    EXPECT_EQ(sql.scalar("SELECT base_url FROM providers WHERE id = 'ollama'"), "http://localhost:11434/v1");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM providers WHERE base_url NOT LIKE 'https://%' AND id <> 'ollama'"), "0");
}

// Each handle lives in its own block, so the first database is closed before the raw edits and the
// raw connection before the second start, which then meets a settled file.
TEST(OpenAppDatabase, ASecondStartKeepsWhatTheUserChangedAndBringsBackDeletedSeedRows)
{
    TempHome home;
    const fs::path file = home.app_data() / "tarnwell.db";
    {
        auto first = db::open_app_database();
        ASSERT_TRUE(first) << first.error().text;
        // This key belongs to the row deleted below. The row comes back from the seed with a NULL
        // key, which shows that it was made anew and not restored with its old contents.
        ASSERT_TRUE(db::store_provider_api_key(*first, "openai", "sk-test"));
    }
    {
        RawSql sql(file);
        sql.exec("UPDATE providers SET name = 'My DeepSeek', api_key = 'plain' WHERE id = 'deepseek'");
        sql.exec("DELETE FROM providers WHERE id = 'openai'");
        sql.exec("DELETE FROM mcp_servers WHERE id = 'git'");
    }
    auto second = db::open_app_database();
    ASSERT_TRUE(second) << second.error().text;
    RawSql sql(file);
    // The key typed in is kept, stored scrambled from this start on.
    EXPECT_EQ(sql.scalar("SELECT name FROM providers WHERE id = 'deepseek'"), "My DeepSeek");
    EXPECT_TRUE(sql.scalar("SELECT api_key FROM providers WHERE id = 'deepseek'").starts_with("enc:"));
    // The stored text begins with "enc:", yet loading gives back the key as typed, so the
    // scrambling is undone on the way out.
    EXPECT_EQ(db::load_provider(*second, "deepseek").value()->api_key, "plain");
    EXPECT_EQ(sql.rows("SELECT name, api_key FROM providers WHERE id = 'openai'").at(0),
              (std::vector<std::string>{"OpenAI", "NULL"}));
    EXPECT_EQ(sql.scalar("SELECT enabled FROM mcp_servers WHERE id = 'git'"), "0");
    // The same 22 rows as after a first start: opening an up-to-date database records no version
    // again.
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM schema_version"), "22");
}

TEST(OpenPath, FailsWithTheOpenTextWhenTheFileCannotBeMade)
{
    TempHome home;
    // The parent folder is absent, and opening must report that instead of creating the folder.
    auto database = db::Database::open_path(home.root() / "missing-folder" / "tarnwell.db");
    ASSERT_FALSE(database);
    EXPECT_TRUE(database.error().text.starts_with("Failed to open database: ")) << database.error().text;
}

// A file the program cannot use at start is named in Chinese and left byte for byte as it was.
TEST(OpenPath, AFileThatIsNotADatabaseReadOnlyOrHeldElsewhereIsNamedAndLeftAsItWas)
{
    // One unusable state of the file and the start of the message it must produce. The pointer
    // returned by prepare has to outlive the call to open_path, because releasing it ends the lock
    // or clears the immutable flag; it is empty when nothing needs holding.
    struct Case {
        const char* name;
        const char* text_start;
        std::function<std::shared_ptr<void>(const fs::path&)> prepare;   // holds what keeps the state
    };
    const auto write_bytes = [](const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    };
    const Case cases[] = {
        {"not a database", "数据库文件已损坏，无法打开: ",
         [&](const fs::path& file) {
             // Two pages' worth of a single letter, with no SQLite header at the start, so the
             // file cannot pass for a database.
             write_bytes(file, std::string(8192, 'x'));
             return std::shared_ptr<void>();
         }},
        {"a damaged header", "数据库文件已损坏，无法打开: ",
         [&](const fs::path& file) {
             { RawSql(file).exec("CREATE TABLE kept (value TEXT); INSERT INTO kept VALUES ('mine')"); }
             std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
             // SQLite's header opens with a 16-byte magic string. Writing from offset 16 leaves
             // that intact, so the file still looks like a database and fails only on the fields
             // after it.
             io.seekp(16);
             // The length is passed explicitly because the bytes are zeros, which would end a C
             // string at once.
             io.write("\x00\x00\x00\x00", 4);   // page size and format bytes
             return std::shared_ptr<void>();
         }},
        {"held by another connection", "数据库文件正被另一个进程占用: ",
         [&](const fs::path& file) {
             auto holder = std::make_shared<RawSql>(file);
             holder->exec("CREATE TABLE kept (value TEXT); INSERT INTO kept VALUES ('mine')");
             // The exclusive transaction stays open as long as the holder lives, so the returned
             // pointer is what keeps the file locked during the test.
             holder->exec("BEGIN EXCLUSIVE");
             return std::shared_ptr<void>(holder);
         }},
        {"read only", "数据库文件只读，无法写入: ",
         [&](const fs::path& file) {
             { RawSql(file).exec("CREATE TABLE kept (value TEXT); INSERT INTO kept VALUES ('mine')"); }
             fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
             // The superuser writes whatever the mode says, but not an immutable file.
             if (::geteuid() == 0 && set_immutable(file, true))
                 return std::shared_ptr<void>(nullptr, [file](void*) { set_immutable(file, false); });
             // For an ordinary user the mode alone is enough. For the superuser this line is
             // reached only when the flag could not be set, and the empty pointer then tells the
             // loop to skip the case.
             return std::shared_ptr<void>();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path file = home.root() / "tarnwell.db";
        // Declared after home, so it is released first: the lock ends and the immutable flag is
        // cleared before the temporary folder is removed.
        const auto held = c.prepare(file);
        // The use count is tested and not the pointer, because the immutable case stores a null
        // pointer with a deleter. That one has a count of 1, while a default-made pointer has 0.
        if (std::string_view(c.name) == "read only" && ::geteuid() == 0 && held.use_count() == 0)
            continue;   // no immutable files on this file system
        const std::string before = read_file(file);
        auto database = db::Database::open_path(file);
        ASSERT_FALSE(database);
        EXPECT_TRUE(database.error().text.starts_with(c.text_start)) << database.error().text;
        EXPECT_NE(database.error().text.find(file.string()), std::string::npos);
        // SQLite's "not an error" from a fallback that raised none is no detail.
        EXPECT_EQ(database.error().detail.find("not an error"), std::string::npos) << database.error().detail;
        // Neither the contents nor the folder may show a trace of the attempt, so a leftover
        // rollback journal counts as a change as well.
        EXPECT_EQ(read_file(file), before);
        EXPECT_FALSE(fs::exists(file.string() + "-journal"));
    }
}

// A write that meets a full disk says so in the words the program's file writes use.
TEST(DatabaseWrite, AFullDiskIsNamedInChinese)
{
    TempHome home;
    const fs::path disk = home.root() / "disk";
    fs::create_directory(disk);
    // The disk has 2 MiB and the loop asks for 64 times 256 KiB, which is 16 MiB, so a write has
    // to fail long before the loop ends. The lambda answers with a number so that each way of
    // going wrong can be told apart.
    const auto outcome = orvane::testing::run_on_small_filesystem(disk, 2u << 20, [&] {
        auto database = db::Database::open_path(disk / "tarnwell.db");
        if (!database)
            return 10;
        for (int i = 0; i < 64; ++i) {
            const auto written = db::write_setting(*database, "filler_" + std::to_string(i), std::string(256 * 1024, 'x'));
            // Both halves are required for 0: the Chinese text for the user and SQLite's own
            // wording, containing "full", in the detail.
            if (!written)
                return written.error().text == "磁盘空间不足" && written.error().detail.find("full") != std::string::npos ? 0 : 11;
        }
        return 12;
    });
    // No outcome at all means the small file system could not be set up, which is a reason to skip
    // and not a failure.
    if (!outcome)
        GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(*outcome, 0) << "10: the database did not fit, 11: another error text, 12: the disk never filled";
}

TEST(DatabaseLock, AnOperationThatFailsInsideThePoisonsTheLockForEveryLaterOne)
{
    TempHome home;
    auto database = db::open_app_database().value();
    // Stored while the lock still works, so the errors and the empty model further down can only
    // come from the lock and not from absent data.
    ASSERT_TRUE(db::write_setting(database, "k", "v"));
    ASSERT_TRUE(db::set_provider_model(database, "openai", "gpt-4o"));

    // The exception does not leave with_connection: it comes back as a failed result with its text
    // as the detail, and from then on the database refuses to work.
    auto failed = database.with_connection([](db::Connection&) -> orvane::Result<> {
        throw std::runtime_error("fault inside");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail, "fault inside");
    EXPECT_TRUE(database.poisoned());

    const auto read = db::read_setting(database, "k");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, db::lock_poisoned_error);
    EXPECT_EQ(db::list_providers(database).error().text, db::lock_poisoned_error);
    EXPECT_EQ(db::provider_default_model(database, "openai"), std::nullopt);  // no error channel
    const auto copy = database;  // copies share the lock
    EXPECT_EQ(db::write_setting(copy, "k", "w").error().text, db::lock_poisoned_error);
}

TEST(DatabaseLock, SerialisesOperationsFromSeveralThreadsOnTheOneConnection)
{
    TempHome home;
    auto database = db::open_app_database().value();
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    // Four threads write 50 settings each. The keys contain the thread and the round, such as
    // "key_2_17", so no thread overwrites another's row and the table must end with exactly 200.
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing it while the
        // thread runs; the database and the counter are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string key = "key_" + std::to_string(t) + "_" + std::to_string(i);
                // Each value is read back at once, so a write that was lost or mixed up with
                // another thread's counts as a failure even when no call reports an error.
                if (!db::write_setting(database, key, key) || db::read_setting(database, key).value_or("") != key)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    RawSql sql(home.app_data() / "tarnwell.db");
    EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM settings WHERE key LIKE 'key_%'"), "200");
}

TEST(StatementCache, HandsBackTheRightStatementAfterEvictions)
{
    TempHome home;
    auto database = db::open_app_database().value();
    // More distinct statements than the cache holds, twice, so later rounds mix hits and misses.
    for (int round = 0; round < 2; ++round) {
        // The statements differ only in their constant, so the sum tells which one came back: for
        // k = 7 the answer must be 1007, and 1000 plus anything else means the cache mixed up two
        // texts.
        for (int k = 0; k < 20; ++k) {
            const auto value = database.with_connection([k](db::Connection& connection) -> orvane::Result<std::int64_t> {
                auto statement = TRY(connection.prepare("SELECT ?1 + " + std::to_string(k)));
                // The parameter is bound on each use, so a statement coming from the cache must
                // accept a new binding and run from its start again.
                statement.bind(1, 1000);
                TRY(statement.expect_row());
                return statement.integer(0);
            });
            ASSERT_TRUE(value) << value.error().text;
            EXPECT_EQ(*value, 1000 + k);
        }
    }
    // A query that runs well but yields nothing is still a failure for expect_row, with a fixed
    // text, so callers need not check for a missing row themselves.
    const auto none = database.with_connection([](db::Connection& connection) -> orvane::Result<> {
        auto statement = TRY(connection.prepare("SELECT 1 WHERE 0"));
        return statement.expect_row();
    });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "Query returned no rows");
}

TEST(DebugLog, GoesToThePrivateTemporaryFolderOwnerOnlyAndAsWritten)
{
    TempHome home;
    ASSERT_TRUE(db::open_app_database());
    db::write_debug_log("two\nlines");
    const fs::path log = orvane::platform::private_temp_dir().value() / "tarnwell_debug.log";
    EXPECT_EQ(mode_of(log), 0600u);
    // Opening the database writes the first line, so it is part of the expected text. Each message
    // gets one line end, and the line break inside "two\nlines" is kept as it is.
    const std::string expected_open =
        "[Database::open_path] db_path=" + (home.app_data() / "tarnwell.db").string() + "\n";
    EXPECT_EQ(read_file(log), expected_open + "two\nlines\n");
}

TEST(DebugLog, IsBoundedAsTheProgramsOwnLogIs)
{
    TempHome home;
    const fs::path folder = orvane::platform::private_temp_dir().value();
    // Thirty messages of 1 MiB are more than the 20 MiB that four files of 5 MiB may hold, so old
    // text has to be dropped, not just moved to another file.
    const std::string megabyte(1 << 20, 'x');
    for (int line = 0; line < 30; ++line)
        db::write_debug_log(megabyte);
    db::write_debug_log("last");
    std::uintmax_t total = 0;
    int files = 0;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().filename().string().starts_with("tarnwell_debug")) {
            total += item.file_size();
            ++files;
        }
    // The current log and three older ones remain. The newest message must be in the current file,
    // and an older file must stay readable by the owner alone.
    EXPECT_EQ(files, 4);
    EXPECT_LE(total, 4u * (5u << 20));
    EXPECT_LE(fs::file_size(folder / "tarnwell_debug.log"), 5u << 20);
    EXPECT_TRUE(read_file(folder / "tarnwell_debug.log").ends_with("last\n"));
    EXPECT_EQ(mode_of(folder / "tarnwell_debug.1.log"), 0600u);
}

// The link is put in place before the database is opened, because opening writes to the log.
// Following the link would change the target, and a log that cannot be written must not make
// opening fail.
TEST(DebugLog, RefusesASymlinkAtItsNameAndOpeningStillSucceeds)
{
    TempHome home;
    const fs::path target = home.root() / "elsewhere.txt";
    std::ofstream(target) << "untouched";
    const fs::path folder = orvane::platform::private_temp_dir().value();
    fs::create_symlink(target, folder / "tarnwell_debug.log");

    EXPECT_TRUE(db::open_app_database());
    EXPECT_EQ(read_file(target), "untouched");
}

}  // namespace
