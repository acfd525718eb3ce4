// Reads and writes a database file with plain SQL beside the product's own connection, the way an
// older release or an outside edit would leave it.
#pragma once
#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::testing {

class RawSql {
public:
    explicit RawSql(const std::filesystem::path& file)
    {
        if (sqlite3_open(file.c_str(), &m_handle) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_handle));
    }
    ~RawSql() { sqlite3_close(m_handle); }
    RawSql(const RawSql&) = delete;
    RawSql& operator=(const RawSql&) = delete;

    void exec(const std::string& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "";
            sqlite3_free(message);
            throw std::runtime_error(text + " in: " + sql);
        }
    }

    // Every row, each column as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(m_handle)) + " in: " + sql);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text = sqlite3_column_text(statement, column);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return out;
    }

    // The first column of every row.
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        for (auto& row : rows(sql))
            out.push_back(row.at(0));
        return out;
    }

    std::string scalar(const std::string& sql) { return rows(sql).at(0).at(0); }

private:
    sqlite3* m_handle = nullptr;
};

}  // namespace orvane::testing
