// The log of skill uses (`skill_invoke_log`): one row per use, thinned so that each pair of tool and
// skill keeps its newest row. Any thread; each operation takes the database lock once for all of
// its statements.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

struct SkillInvokeEntry {
    std::int64_t id = 0;
    std::string tool_id;
    std::string skill_slug;
    std::string skill_name;
    std::string created_at;  // as stored: UTC "YYYY-MM-DD HH:MM:SS"
};

// Members in alphabetical order: created_at, id, skill_name, skill_slug, tool_id.
void to_json(ordered_json& out, const SkillInvokeEntry& entry);

// Stores the use unless the pair (tool, slug) has a row no older than `window_seconds`; the test and
// the insert run under one hold of the lock, so two racing calls store one row. Answers the new
// row's id, or 0 when nothing was stored.
Result<std::int64_t> record_skill_invoke(const Database& database, std::string_view tool_id,
                                         std::string_view skill_slug, std::string_view skill_name,
                                         std::int64_t window_seconds);

// Deletes, among the rows of the last `window_seconds`, every row that is not the newest of its
// pair; older rows stay. A negative window matches no row. Answers the number deleted.
Result<std::int64_t> prune_recent_skill_invokes(const Database& database, std::int64_t window_seconds);

// Deletes every row that is not the newest of its pair, whatever its age. Answers the number deleted.
Result<std::int64_t> prune_skill_invoke_log(const Database& database);

// The newest `limit` rows, highest id first. A row that cannot be read fails the whole list.
Result<std::vector<SkillInvokeEntry>> list_recent_skill_invokes(const Database& database, std::uint32_t limit);

}  // namespace orvane::db
