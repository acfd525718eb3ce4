// The stored multi-agent discussions: one `multiagent_sessions` row per discussion and one
// `multiagent_results` row per answer (the summary among them). Ids, times and the summary flag
// come from the caller and are kept unchanged. Any thread; each operation takes the database lock
// once for all its statements.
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

struct MultiAgentSession {
    std::string id;
    std::string task;
    std::string main_tool_id;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct MultiAgentResult {
    std::string id;
    std::string session_id;
    std::string tool_id;
    std::string agent_name;
    std::string content;
    std::optional<std::string> error;
    bool is_summary = false;
    std::int64_t created_at = 0;
};

void to_json(ordered_json& out, const MultiAgentSession& session);
void to_json(ordered_json& out, const MultiAgentResult& result);

// Strict readers of the records as commands receive them: required members present and of their
// type ("missing field `id`", "invalid type: …"), a repeated member refused, others ignored.
Result<MultiAgentSession> read_multiagent_session(const json& value);
Result<MultiAgentResult> read_multiagent_result(const json& value);

// The discussion row, then each result in order, each replacing a row of the same id; all in one
// transaction, so a failure part-way stores nothing.
Result<> save_multiagent_record(const Database& database, const MultiAgentSession& session,
                                const std::vector<MultiAgentResult>& results);
// Newest first; a negative limit means all.
Result<std::vector<MultiAgentSession>> list_multiagent_sessions(const Database& database, std::int32_t limit);
// Oldest first.
Result<std::vector<MultiAgentResult>> list_multiagent_results(const Database& database, std::string_view session_id);
// The discussion's results, then the discussion row, in one transaction.
Result<> remove_multiagent_session(const Database& database, std::string_view session_id);

}  // namespace orvane::db
