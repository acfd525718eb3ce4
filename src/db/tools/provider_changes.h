// The one place every provider change passes through. Each write of this layer that changes what a
// provider names — its address and forms, its key, or whether it is there at all (the import's
// rows included) — announces the change here once it is committed, and whatever follows providers
// (the local gateway, the managed tools' files) acts on it from here alone: a follow-up added
// here reaches every such write, and no command has to remember one.
#pragma once
#include "db/forward.h"
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

struct ProviderChange {
    std::string provider_id;  // empty: any provider may have changed (an import)
    bool address = false;     // its base URL or forms (a row replaced whole, too)
    bool key = false;         // its stored key
    bool removed = false;     // the row is gone

    // Whether the change may concern the provider `id`.
    bool concerns(std::string_view id) const { return provider_id.empty() || provider_id == id; }
};

// What the followers had to say of a change, in the words the page shows.
using ProviderChangeNotes = std::vector<std::string>;

// Runs after a change's commit, on the writer's thread, with no lock of the database held: it may
// read and write the database (a provider write of its own would announce again). Appends its notes.
using ProviderFollower = std::function<void(const Database&, const ProviderChange&, ProviderChangeNotes&)>;

// The followers of one database, shared by every copy of it.
struct ProviderFollowers {
    std::mutex mutex;
    std::vector<ProviderFollower> followers;  // guarded by mutex
};

// Adds a follower of `database`'s provider changes, called after those added before it. Any thread.
void follow_provider_changes(const Database& database, ProviderFollower follower);

// Hands `change` to every follower in turn and answers their notes. A follower that throws is
// logged and passed over. Called by the writes of this layer after their commit; any thread.
ProviderChangeNotes announce_provider_change(const Database& database, const ProviderChange& change);

}  // namespace orvane::db
