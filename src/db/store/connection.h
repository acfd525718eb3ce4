// The SQLite connection as the database operations see it while they hold the Database lock:
// prepared statements from a small cache, typed column reads that refuse another storage class,
// transactions that roll back unless committed, and a memo of values read while the file stays as it
// was. Used only under Database::with_connection.
#pragma once
#include "core/result.h"
#include <any>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::db {

// The error text of an operation that expected one row and found none.
inline constexpr const char* no_rows_error = "Query returned no rows";

class Connection;

// A prepared statement borrowed from the connection's cache; destroying it resets it and hands it
// back. Binding indexes start at 1, column indexes at 0. Not for use after its Connection is gone.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, std::optional<double> value);
    // A BLOB; an empty span binds an empty BLOB, not NULL.
    Statement& bind(int index, std::span<const std::byte> bytes);

    // Runs to the next row: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Runs a statement that yields no rows (or whose rows are of no interest) to its end.
    Result<> run();
    // Steps to the one row expected, failing with no_rows_error when there is none.
    Result<> expect_row();

    bool is_null(int column) const;
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    // A REAL, or an INTEGER converted; NULL gives none.
    Result<std::optional<double>> optional_real(int column) const;
    // The bytes of a BLOB column, valid until the next step or reset; another storage class fails.
    Result<std::span<const std::byte>> blob(int column) const;
    // 1 is true; every other integer is false.
    Result<bool> flag(int column) const;

private:
    friend class Connection;
    Statement(Connection& connection, sqlite3_stmt* statement, std::string sql, bool cached);
    Result<> bind_result(int code);
    Error column_type_error(int column, const char* expected) const;

    Connection* m_connection;
    sqlite3_stmt* m_statement;
    std::string m_sql;
    bool m_cached;
    int m_bind_code = 0;  // the first failed bind, reported by step
};

class Connection {
public:
    static constexpr std::size_t statement_cache_size = 16;

    explicit Connection(sqlite3* handle) : m_handle(handle) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();  // finalizes the cached statements and closes the connection

    // Prepares `sql` (constant text; values go through bind) or takes it from the cache.
    Result<Statement> prepare(std::string_view sql);
    // Runs constant SQL without parameters, possibly several statements.
    Result<> execute(std::string_view sql);
    // Runs `work` inside BEGIN … COMMIT; any failure (or an exception) rolls back and leaves the
    // file as it was before.
    Result<> transaction(const std::function<Result<>()>& work);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    std::string error_text() const;
    // The error of a call that answered `code`: SQLite's message with the SQL as the detail; for a
    // full disk (SQLITE_FULL) the program's words for ENOSPC, with both in the detail; for a database
    // it may not write (SQLITE_READONLY) "数据目录只读，无法保存（{SQLite's message}）".
    Error failure(int code, std::string sql) const;
    sqlite3* handle() const { return m_handle; }

    // `read()` (a Result<Value>), or the value it gave for `key` before, while nothing changed the
    // file since: no row changed through this connection (any INSERT, UPDATE or DELETE of any
    // operation, also one a rollback took back), and the file's change counter, which every
    // committed write raises (another process's too), reads as it did before that read. So a
    // value read on every call (a setting, a server's row) costs one small file read instead of a
    // query, and a write by any path is seen by the next read. Only a success is kept, and only
    // outside a transaction; a file whose counter tells nothing (WAL mode, none yet) keeps nothing.
    template <class Value, class Read>
    Result<Value> remembered(std::string_view key, Read&& read)
    {
        const MemoStamp stamp = memo_stamp();  // before the read: a write during it shows later
        if (const auto* kept = memo_find(key, stamp))
            if (const auto* value = std::any_cast<Value>(kept))
                return *value;
        Result<Value> value = read();
        if (value)
            memo_keep(std::string(key), stamp, std::any(*value));
        return value;
    }

private:
    friend class Statement;
    void give_back(std::string sql, sqlite3_stmt* statement);

    // Where the file stands: the rows this connection changed, and the file's change counter
    // (none when it cannot tell).
    struct MemoStamp {
        std::int64_t own_changes = 0;
        std::optional<std::uint32_t> file_changes;
        bool operator==(const MemoStamp&) const = default;
    };
    MemoStamp memo_stamp() const;
    const std::any* memo_find(std::string_view key, const MemoStamp& stamp) const;
    void memo_keep(std::string key, const MemoStamp& stamp, std::any value);

    sqlite3* m_handle;
    std::list<std::pair<std::string, sqlite3_stmt*>> m_cache;  // most recently used first
    std::map<std::string, std::any, std::less<>> m_memo;       // all read at m_memo_stamp
    MemoStamp m_memo_stamp;
};

}  // namespace orvane::db
