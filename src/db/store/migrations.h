// The schema grows by numbered versions. Each version is a fixed list of statements that runs once
// per file, together with its schema_version row in one transaction, so a failure part-way leaves
// the file at the previous version and the next start tries the whole version again.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <span>
#include <string_view>
#include <vector>

namespace orvane::db {

struct SchemaVersion {
    int version;
    std::vector<std::string_view> statements;  // constant SQL, run in order without parameters
};

// Every version in the order of applying. The numbers 9, 10 and 12 do not exist.
std::span<const SchemaVersion> schema_versions();

// The last version applied before the chat-session backfills run; later versions follow them.
inline constexpr int last_version_before_backfills = 17;

// Applies `statements` as `version` unless schema_version records it. A failed statement fails
// with "Migration v{} error: {}", a failed record with SQLite's text; either way nothing of the
// version stays. Takes the lock for this one version.
Result<> apply_migration(const Database& database, int version, std::span<const std::string_view> statements);

// The title backfill, then the preview backfill of chat sessions, under one lock. A failure of
// either is logged and otherwise ignored; only a poisoned lock fails.
Result<> backfill_chat_sessions(const Database& database);

}  // namespace orvane::db
