// The one shared handle to the program's SQLite database: a connection behind a mutex. Copies share
// the connection. Every operation takes the lock for its whole run through with_connection; the
// lock is not re-entrant, so an operation never calls another locking operation while it holds it.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvane::db {

// The text with which every operation fails once an earlier holder of the lock failed inside it.
inline constexpr const char* lock_poisoned_error = "poisoned lock: another task failed inside";

struct ProviderFollowers;  // db/tools/provider_changes.h

class Database {
public:
    // Opens (creating it with mode 0600 when missing) the database file at `file`, applies every
    // schema version, the chat-session backfills and the seed rows. Fails with "Failed to open
    // database: {}", a migration's text ("Migration v{} error: {}") or a seed insert's text; the
    // versions recorded before a failure stay recorded. Call before other threads use the file.
    static Result<Database> open_path(const std::filesystem::path& file);

    // Runs `work(Connection&)`, which returns a Result, while holding the lock. Fails with
    // lock_poisoned_error, without running `work`, when the lock is poisoned. An exception out
    // of `work` poisons the lock and comes back as an error ("数据库操作失败"); it never escapes.
    // Any thread.
    template <class Work>
    auto with_connection(Work&& work) const -> std::invoke_result_t<Work&, Connection&>;

    // True once an operation failed while holding the lock.
    bool poisoned() const;

    // Who follows the provider changes this database's writes announce (db/tools/provider_changes.h);
    // shared by every copy. Any thread.
    ProviderFollowers& provider_followers() const;

private:
    struct Shared;
    explicit Database(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    Result<> run_locked(const std::function<void(Connection&)>& work) const;

    std::shared_ptr<Shared> m_shared;
};

// The database of the program: `tarnwell.db` in platform::app_data_dir(), which is created with
// mode 0700 when missing. Fails with "Failed to create app data dir: {}" or as open_path.
Result<Database> open_app_database();

template <class Work>
auto Database::with_connection(Work&& work) const -> std::invoke_result_t<Work&, Connection&>
{
    std::optional<std::invoke_result_t<Work&, Connection&>> result;
    if (auto locked = run_locked([&](Connection& connection) { result.emplace(work(connection)); }); !locked)
        return fail(std::move(locked).error());
    return std::move(*result);
}

}  // namespace orvane::db
