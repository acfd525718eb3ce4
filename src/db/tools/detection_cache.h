// The detection cache: per managed tool id, whether the last full detection found it installed,
// kept in `detection_cache` so the page can show the last outcome at start instead of detecting
// again. Any thread; each operation takes the database lock for its whole run.
#pragma once
#include "core/result.h"
#include "db/forward.h"
#include <string>
#include <vector>

namespace orvane::db {

struct DetectionCacheEntry {
    std::string tool_id;
    bool installed = false;
    friend bool operator==(const DetectionCacheEntry&, const DetectionCacheEntry&) = default;
};

// Whether any row is stored. A failing query (also a poisoned lock) answers false, which leads
// the page to a full detection.
bool detection_cache_exists(const Database& database);

// Every row in the order SQLite returns them; `installed` is true exactly for a stored 1. A row
// that cannot be read fails the whole list.
Result<std::vector<DetectionCacheEntry>> list_detection_cache(const Database& database);

// Writes the entries in order, each replacing the row of its tool id as a whole, with
// `detected_at` set to now; rows of other tool ids stay. No transaction: at the first failing
// entry it stops with SQLite's text, and the entries before it stay written.
Result<> upsert_detection_cache(const Database& database, const std::vector<DetectionCacheEntry>& entries);

// Deletes every row.
Result<> clear_detection_cache_rows(const Database& database);

}  // namespace orvane::db
