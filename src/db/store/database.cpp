// Opening the database: the connection's flags and pragmas, the file's mode, and the fixed order of
// migrations, backfills and seed rows. The lock poisons itself when an operation fails inside it.
#include "db/store/database.h"

#include "db/store/connection.h"
#include "db/store/debug_log.h"
#include "db/store/migrations.h"
#include "db/store/seed.h"
#include "db/store/settings.h"
#include "db/tools/provider_changes.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::db {

namespace fs = std::filesystem;

namespace {

constexpr const char* database_file_name = "tarnwell.db";
constexpr int busy_timeout_ms = 5000;

// SQLite creates a missing file under the umask (usually 0644) and gives its journal the file's
// mode; making the file first with 0600 keeps both private.
void create_private_file(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Takes the write lock and reads the schema, then lets go: a file that is not a database, is read
// only or is held by another process shows here, before any migration, and is left as it was.
// Answers the error for such a file, or nothing when the file can be used (or fails otherwise).
std::optional<Error> unusable_file(sqlite3* handle, const fs::path& file)
{
    // SQLite falls back to reading a file it may not write, and says so only at the first write.
    // That fallback leaves SQLite with nothing to say ("not an error"), so its words are kept only
    // when a call failed.
    const bool read_only = sqlite3_db_readonly(handle, "main") == 1;
    int code = read_only ? SQLITE_READONLY : sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    const std::string detail = read_only ? std::string() : fmt::format("{}: {}", file.string(), sqlite3_errmsg(handle));
    if (!sqlite3_get_autocommit(handle))
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    const auto unusable = [&](std::string text) { return Error{std::move(text), detail}; };
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return unusable(fmt::format("数据库文件已损坏，无法打开: {}。文件未被改动，请从备份恢复或将其移走后重新启动", file.string()));
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return unusable(fmt::format("数据库文件只读，无法写入: {}。请检查文件和所在文件夹的权限", file.string()));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return unusable(fmt::format("数据库文件正被另一个进程占用: {}。请关闭占用它的程序后重新启动", file.string()));
    default: return std::nullopt;
    }
}

}  // namespace

struct Database::Shared {
    std::mutex mutex;
    bool poisoned = false;                   // guarded by mutex
    std::unique_ptr<Connection> connection;  // guarded by mutex
    ProviderFollowers provider_followers;    // its own lock
};

ProviderFollowers& Database::provider_followers() const
{
    return m_shared->provider_followers;
}

bool Database::poisoned() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->poisoned;
}

Result<> Database::run_locked(const std::function<void(Connection&)>& work) const
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->poisoned)
        return fail(lock_poisoned_error);
    std::string what;
    try {
        work(*m_shared->connection);
        return {};
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        what = "unknown exception";
    }
    m_shared->poisoned = true;
    spdlog::error("[Database] operation failed while holding the lock: {}", what);
    return fail("数据库操作失败", what);
}

Result<Database> Database::open_path(const fs::path& file)
{
    write_debug_log(fmt::format("[Database::open_path] db_path={}", file.string()));

    create_private_file(file);
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &handle,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                     nullptr);
    if (code != SQLITE_OK) {
        std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
        sqlite3_close_v2(handle);
        return fail(fmt::format("Failed to open database: {}", text), file.string());
    }
    auto shared = std::make_shared<Shared>();
    shared->connection = std::make_unique<Connection>(handle);
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    if (auto unusable = unusable_file(handle, file))
        return std::unexpected(std::move(*unusable));
    // Debian's SQLite leaves foreign keys off; every reference of the schema relies on them.
    if (auto enforced = shared->connection->execute("PRAGMA foreign_keys = ON"); !enforced)
        return fail(fmt::format("Failed to open database: {}", enforced.error().text), file.string());

    Database database(std::move(shared));
    for (const auto& version : schema_versions()) {
        if (version.version > last_version_before_backfills)
            continue;
        TRY(apply_migration(database, version.version, version.statements));
    }
    TRY(backfill_chat_sessions(database));
    for (const auto& version : schema_versions()) {
        if (version.version <= last_version_before_backfills)
            continue;
        TRY(apply_migration(database, version.version, version.statements));
    }
    TRY(seed_defaults(database));
    // Keys stored before the install had its secret are stored again with it, so from now on a
    // copy of the file alone does not give them back. A failure leaves them readable as they are.
    if (auto again = database.with_connection(settle_stored_key_form); !again)
        spdlog::warn("[Database] stored keys not scrambled again: {}", again.error().text);
    return database;
}

Result<Database> open_app_database()
{
    const fs::path folder = platform::app_data_dir();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(fmt::format("Failed to create app data dir: {}", error.message()), folder.string());
    // The folder is the program's own; it holds the database and logs, which no one else reads.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error)
        spdlog::warn("[Database] cannot restrict {}: {}", folder.string(), error.message());
    return Database::open_path(folder / database_file_name);
}

}  // namespace orvane::db
