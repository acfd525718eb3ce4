// Statements and their cache over one sqlite3 connection. Column reads check the storage class,
// so a NULL or a text where a number belongs fails the operation instead of reading as 0 or "".
#include "db/store/connection.h"

#include "core/text/system_error_text.h"

#include <cerrno>
#include <fmt/format.h>
#include <sqlite3.h>

namespace orvane::db {

namespace {

const char* storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
    }
}

}  // namespace

// Holds a plain pointer to the connection, which the destructor uses to return a cached statement,
// so the Connection must outlive its statements.
Statement::Statement(Connection& connection, sqlite3_stmt* statement, std::string sql, bool cached)
    : m_connection(&connection), m_statement(statement), m_sql(std::move(sql)), m_cached(cached)
{
}

// The source is left with a null handle, which its destructor takes as nothing to release. A
// pending bind error moves along too, so it still surfaces at the first step.
Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_sql(std::move(other.m_sql)),
      m_cached(other.m_cached),
      m_bind_code(other.m_bind_code)
{
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    // Resetting ends the execution, but SQLite keeps bound values across a reset. They are cleared
    // as well, so the next user of the cached statement doesn't inherit them.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (m_cached)
        m_connection->give_back(std::move(m_sql), m_statement);
    else
        sqlite3_finalize(m_statement);
}

// Parameters count from 1, while columns count from 0. SQLITE_TRANSIENT makes SQLite copy the
// text, so the caller's buffer may go away afterwards. Binds can be chained because a failure is
// only recorded here, the first one winning, and step() reports it.
Statement& Statement::bind(int index, std::string_view text)
{
    const int code = sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK && m_bind_code == SQLITE_OK)
        m_bind_code = code;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    const int code = sqlite3_bind_int64(m_statement, index, value);
    if (code != SQLITE_OK && m_bind_code == SQLITE_OK)
        m_bind_code = code;
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    const int code = sqlite3_bind_double(m_statement, index, value);
    if (code != SQLITE_OK && m_bind_code == SQLITE_OK)
        m_bind_code = code;
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t)
{
    const int code = sqlite3_bind_null(m_statement, index);
    if (code != SQLITE_OK && m_bind_code == SQLITE_OK)
        m_bind_code = code;
    return *this;
}

// No value binds NULL, while an empty string stays an empty text; optional_text keeps the same
// distinction when reading.
Statement& Statement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::optional<double> value)
{
    return value ? bind(index, *value) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::span<const std::byte> bytes)
{
    // sqlite3_bind_blob64 with a null pointer would store NULL.
    const int code = bytes.empty() ? sqlite3_bind_zeroblob(m_statement, index, 0)
                                   : sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK && m_bind_code == SQLITE_OK)
        m_bind_code = code;
    return *this;
}

// True means a row is ready to read, false that the statement has finished. A recorded bind error
// is returned before anything runs. Don't step again after false: SQLite would start the statement
// over, and an INSERT would insert a second time.
Result<bool> Statement::step()
{
    if (m_bind_code != SQLITE_OK)
        return fail(sqlite3_errstr(m_bind_code), m_sql);
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return std::unexpected(m_connection->failure(code, m_sql));
}

// Steps to the end and discards any rows, since a statement that returns rows isn't finished until
// it reports done.
Result<> Statement::run()
{
    while (TRY(step())) {
    }
    return {};
}

// Turns an empty result into an error and leaves the first row current for the column reads.
Result<> Statement::expect_row()
{
    if (!TRY(step()))
        return fail(no_rows_error, m_sql);
    return {};
}

bool Statement::is_null(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// Builds a message such as "column 0 (value) holds NULL where TEXT was expected", with the SQL as
// detail.
Error Statement::column_type_error(int column, const char* expected) const
{
    const char* name = sqlite3_column_name(m_statement, column);
    return Error{fmt::format("column {} ({}) holds {} where {} was expected", column, name ? name : "?",
                             storage_class_name(sqlite3_column_type(m_statement, column)), expected),
                 m_sql};
}

Result<std::string> Statement::text(int column) const
{
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return fail(column_type_error(column, "TEXT"));
    // The text is fetched before its length, so the byte count is that of the UTF-8 form. Using
    // the count instead of a terminator keeps embedded NUL characters.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const
{
    if (is_null(column))
        return std::optional<std::string>();
    return TRY(text(column));
}

// Accepts only the INTEGER storage class: a REAL 3.0 is an error, not 3.
Result<std::int64_t> Statement::integer(int column) const
{
    if (sqlite3_column_type(m_statement, column) != SQLITE_INTEGER)
        return fail(column_type_error(column, "INTEGER"));
    return sqlite3_column_int64(m_statement, column);
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const
{
    if (is_null(column))
        return std::optional<std::int64_t>();
    return TRY(integer(column));
}

Result<std::optional<double>> Statement::optional_real(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_FLOAT:
    // A whole number may be stored as INTEGER, so 2 is accepted and read as 2.0.
    case SQLITE_INTEGER: return sqlite3_column_double(m_statement, column);
    default: return fail(column_type_error(column, "REAL"));
    }
}

// The span borrows SQLite's memory and ends with the next step or the statement's destruction;
// copy the bytes to keep them longer.
Result<std::span<const std::byte>> Statement::blob(int column) const
{
    if (sqlite3_column_type(m_statement, column) != SQLITE_BLOB)
        return fail(column_type_error(column, "BLOB"));
    const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(m_statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column));
    // SQLite returns a null pointer for a zero-length blob, which is a valid empty value here.
    return bytes ? std::span<const std::byte>(bytes, size) : std::span<const std::byte>();
}

// Only 1 is true. Other integers, such as 0 or 2, are false, and NULL is an error.
Result<bool> Statement::flag(int column) const
{
    return TRY(integer(column)) == 1;
}

Connection::~Connection()
{
    // Cached statements are finalized before the handle is closed, because sqlite3_close_v2 keeps
    // the connection alive while unfinalized statements remain.
    for (auto& [sql, statement] : m_cache)
        sqlite3_finalize(statement);
    m_cache.clear();
    sqlite3_close_v2(m_handle);
}

// Looks for an idle statement with exactly the same SQL text and compiles a new one if there is
// none. Only the first statement in the text is compiled, as the tail pointer is not requested.
Result<Statement> Connection::prepare(std::string_view sql)
{
    for (auto entry = m_cache.begin(); entry != m_cache.end(); ++entry) {
        if (entry->first == sql) {
            // The entry leaves the cache while in use. A second prepare of the same SQL meanwhile
            // compiles its own handle, so two live statements never share a cursor or bindings.
            Statement statement(*this, entry->second, std::move(entry->first), true);
            m_cache.erase(entry);
            return statement;
        }
    }
    sqlite3_stmt* statement = nullptr;
    if (const int code = sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        code != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(failure(code, std::string(sql)));
    }
    return Statement(*this, statement, std::string(sql), true);
}

// Takes ownership of a statement already reset and cleared by ~Statement. The newest goes to the
// front, so the ones finalized beyond the limit are those returned longest ago.
void Connection::give_back(std::string sql, sqlite3_stmt* statement)
{
    m_cache.emplace_front(std::move(sql), statement);
    while (m_cache.size() > statement_cache_size) {
        sqlite3_finalize(m_cache.back().second);
        m_cache.pop_back();
    }
}

Result<> Connection::execute(std::string_view sql)
{
    char* message = nullptr;
    // sqlite3_exec needs a terminated string, which a string_view doesn't promise.
    const std::string text(sql);
    if (const int code = sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, &message); code != SQLITE_OK) {
        Error error = failure(code, text);
        // SQLite's own message replaces the text, except for a full disk or read-only file, where
        // failure() has already chosen wording for the user. The low byte is the primary code, so
        // extended codes match too.
        if (message && (code & 0xff) != SQLITE_FULL && (code & 0xff) != SQLITE_READONLY)
            error.text = message;
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

// Runs the work between BEGIN IMMEDIATE and COMMIT, taking the write lock up front instead of at
// the first write. It can't be nested: an inner BEGIN fails before the rollback guard exists, so
// the outer transaction stays open.
Result<> Connection::transaction(const std::function<Result<>()>& work)
{
    TRY(execute("BEGIN IMMEDIATE"));
    // Rolls back on every way out but a successful COMMIT, an exception included.
    struct Rollback {
        Connection& connection;
        bool committed = false;
        ~Rollback()
        {
            // Some errors make SQLite roll back by itself. Autocommit is then on again and there
            // is nothing left to undo.
            if (!committed && !sqlite3_get_autocommit(connection.m_handle))
                sqlite3_exec(connection.m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } rollback{*this};
    TRY(work());
    TRY(execute("COMMIT"));
    rollback.committed = true;
    return {};
}

// Identifies the database state for the memo. own_changes sees this connection's writes, even
// uncommitted ones; file_changes sees commits from other connections. Without a readable counter
// file_changes stays empty, and the memo is neither read nor filled.
Connection::MemoStamp Connection::memo_stamp() const
{
    MemoStamp stamp{.own_changes = sqlite3_total_changes64(m_handle), .file_changes = std::nullopt};
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return stamp;
    // The header from offset 18: the write and read versions (2 in WAL mode, whose commits leave
    // the counter alone), then at 24 the change counter, big-endian. SQLite itself reads it to
    // learn whether another connection changed the file.
    unsigned char header[10];
    // Only rollback-journal files, with both versions 1, go on. A file too short for these bytes
    // makes xRead report an error and also ends here.
    if (file->pMethods->xRead(file, header, sizeof header, 18) != SQLITE_OK || header[0] != 1 || header[1] != 1)
        return stamp;
    // Header bytes 6 to 9 are file offsets 24 to 27; the values 0, 0, 1, 2 give 258.
    stamp.file_changes = std::uint32_t(header[6]) << 24 | std::uint32_t(header[7]) << 16 | std::uint32_t(header[8]) << 8 |
                         std::uint32_t(header[9]);
    return stamp;
}

// Finds a value only while the stamp equals the one the memo was filled under. The pointer refers
// into the memo, so don't hold it across a memo_keep.
const std::any* Connection::memo_find(std::string_view key, const MemoStamp& stamp) const
{
    if (!stamp.file_changes || stamp != m_memo_stamp)
        return nullptr;
    const auto found = m_memo.find(key);
    return found == m_memo.end() ? nullptr : &found->second;
}

// Take the stamp before reading the data behind the value: a change in between then makes later
// stamps differ, and the value isn't reused. Nothing is kept inside a transaction, since a
// rollback would undo the data without lowering the change count.
void Connection::memo_keep(std::string key, const MemoStamp& stamp, std::any value)
{
    if (!stamp.file_changes || !sqlite3_get_autocommit(m_handle))
        return;
    // All entries share one stamp, so a new stamp drops everything kept under the old one.
    if (stamp != m_memo_stamp) {
        m_memo.clear();
        m_memo_stamp = stamp;
    }
    m_memo.insert_or_assign(std::move(key), std::move(value));
}

std::int64_t Connection::changes() const
{
    return sqlite3_changes64(m_handle);
}

std::int64_t Connection::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(m_handle);
}

std::string Connection::error_text() const
{
    return sqlite3_errmsg(m_handle);
}

// Takes its words from the handle's latest error, so call it before anything else uses the
// connection. Masking with 0xff reduces an extended code to its primary one: 1032 becomes 8,
// SQLITE_READONLY.
Error Connection::failure(int code, std::string sql) const
{
    // The user reads a full disk as every file write of the program says it; SQLite's words are
    // for the log.
    if ((code & 0xff) == SQLITE_FULL)
        return Error{system_error_text(ENOSPC), fmt::format("{}: {}", error_text(), sql)};
    // A data folder or database file the program may not write (a read-only mount, the user's mark).
    if ((code & 0xff) == SQLITE_READONLY)
        return Error{fmt::format("数据目录只读，无法保存（{}）", error_text()), std::move(sql)};
    return Error{error_text(), std::move(sql)};
}

}  // namespace orvane::db
