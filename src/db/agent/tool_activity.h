// The tool calls that the chat agent and its sub-agents executed (`chat_tool_activity`): one row
// per call, read back per session for the chat view and across all sessions as the paged audit
// log. Rows go only together with their session. Any thread; each operation takes the database
// lock for its one statement.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "db/forward.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::db {

struct ToolActivity {
    std::int64_t id = 0;  // row id: the order of the calls
    std::string session_id;
    std::int64_t round = 0;
    std::string name;  // as the model called it, "context_compress", or "sub:{}:{}"
    std::string arguments;
    std::string result_preview;
    std::int64_t created_at = 0;  // Unix seconds
};

// A ToolActivity with the title of its session, "" when that session no longer exists.
struct AuditLogEntry {
    std::int64_t id = 0;
    std::string session_id;
    std::string session_title;
    std::int64_t round = 0;
    std::string name;
    std::string arguments;
    std::string result_preview;
    std::int64_t created_at = 0;
};

// The records as JSON, members in field order.
void to_json(ordered_json& out, const ToolActivity& activity);
void to_json(ordered_json& out, const AuditLogEntry& entry);

// Stores one call; created_at is now. The session need not exist (the table has no foreign key).
Result<> insert_tool_activity(const Database& database, std::string_view session_id, std::int64_t round,
                              std::string_view name, std::string_view arguments, std::string_view result_preview);

// The session's rows, oldest first. A row that cannot be read (a NULL text) fails the whole list.
Result<std::vector<ToolActivity>> list_session_tool_activity(const Database& database, std::string_view session_id);

// One page of the audit log, newest first. Filters that are none or empty take no part; the tool
// filter matches `name` exactly. SQLite's rules hold for the numbers: a negative limit has no upper
// bound, a negative offset counts as 0.
struct AuditLogQuery {
    std::int64_t limit = 200;
    std::int64_t offset = 0;
    std::optional<std::string> tool_filter;
    std::optional<std::string> session_filter;
};
Result<std::vector<AuditLogEntry>> list_audit_log_page(const Database& database, const AuditLogQuery& query);

}  // namespace orvane::db
