/*
 * Keeps callbacks in a list shared through the database and runs them in turn on the announcing
 * thread.
 */
#include "db/tools/provider_changes.h"

#include "db/store/database.h"

#include <exception>
#include <spdlog/spdlog.h>

namespace orvane::db {

void follow_provider_changes(const Database& database, ProviderFollower follower)
{
    auto& followers = database.provider_followers();
    std::lock_guard lock(followers.mutex);
    followers.followers.push_back(std::move(follower));
}

ProviderChangeNotes announce_provider_change(const Database& database, const ProviderChange& change)
{
    std::vector<ProviderFollower> followers;
    {
        auto& all = database.provider_followers();
        std::lock_guard lock(all.mutex);
        // The copy lets followers run with the mutex free, so one may register another or announce
        // again without deadlock; a follower added meanwhile first hears the next change.
        followers = all.followers;
    }
    ProviderChangeNotes notes;
    for (const auto& follower : followers) {
        try {
            // Notes appended before a throw stay in the answer.
            follower(database, change, notes);
        } catch (const std::exception& fault) {
            spdlog::error("[providers] a follower of the change of provider '{}' failed: {}", change.provider_id,
                          fault.what());
        }
    }
    return notes;
}

}  // namespace orvane::db
