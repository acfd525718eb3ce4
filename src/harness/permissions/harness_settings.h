// The harness settings that steer the agent's tools: permission mode, working folder, per-class
// permission policy and the user's own denied command words, as the settings panel reads and
// changes them.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <optional>
#include <string>

namespace orvane::db {
class Database;
}

namespace orvane::harness {

// {"cmd_deny", "perm_policy" (a JSON value), "permission_mode", "workdir"}: each stored value as it
// is, else "", the default policy, "ask" and the default working folder. Fails with the read's text
// when the mode, the folder or the deny words cannot be read. On a kernel without Landlock it also
// holds "boundary_note", the text the permission settings show once.
Result<json> get_harness_settings(const db::Database& db);

struct HarnessSettingsChange {
    std::optional<std::string> permission_mode{};  // lower-cased, then one of "auto", "once", "ask"
    std::optional<std::string> workdir{};        // an existing folder; trailing "/" removed ("/" stays)
    std::optional<std::string> perm_policy{};    // JSON text; only "read"/"write"/"command" = "ask"/"auto" count
    std::optional<std::string> cmd_deny{};       // trimmed
};

// Stores the given settings in the order above. The first failure ends it with its text
// ("permission_mode 仅支持 auto / once / ask", "workdir 不是有效目录: {}", "perm_policy JSON 非法: {}"
// or the write's text); what was stored before it stays stored.
Result<> set_harness_settings(const db::Database& db, const HarnessSettingsChange& change);

}  // namespace orvane::harness
