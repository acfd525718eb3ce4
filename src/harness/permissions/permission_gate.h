// The permission gate every agent tool that changes something or reaches outside passes: the
// capability deny list first, then the permission mode, then the per-class policy, else the user's
// own answer to a "permission_request" event, which `resolve_permission` carries back.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::commands {
class AppHandle;
}
namespace orvane::db {
class Database;
}

namespace orvane::harness {

inline constexpr std::chrono::seconds permission_timeout{60};

// Whether the call of `tool` may run. A denied capability answers false at once (no event); mode
// "auto" or "once" answers true; a policy of "auto" for the tool's risk class answers true;
// otherwise "permission_request" {id, session_id, summary, timeout_secs, tool, …members of
// `details` when it is an object} goes to the window of the thread's `PromptAudience` and the
// gate waits for that window's answer at most `timeout`, then sends "permission_resolved"
// {approved, id, session_id} to it (session_id only when the audience names a session). A time-out refuses, with "permission_resolved" {approved:
// false, reason: "timeout"} first; the audience's stop withdraws the prompt within a tenth of a
// second and refuses. The id is "perm_" and 64 random bits in decimal. Never fails and never says
// why it refused; the caller answers its own refusal text. Blocking on the caller's task; any
// number may wait at once, each with its own request id. `app` is not used for the events (they
// go through the one event sink) and may be null.
bool check_tool_permission(commands::AppHandle* app, const db::Database& db, std::string_view tool,
                           std::string_view summary, const json& details,
                           std::chrono::milliseconds timeout = permission_timeout);

// The gate's answer, and whether a yes was the user's own for this call or came from the mode or
// the policy unasked: a command allowed unasked runs inside the write boundary.
enum class PermissionAnswer : std::uint8_t { Refused, Unasked, UserApproved };
// `check_tool_permission` with that distinction.
PermissionAnswer decide_tool_permission(commands::AppHandle* app, const db::Database& db, std::string_view tool,
                                        std::string_view summary, const json& details,
                                        std::chrono::milliseconds timeout = permission_timeout);

// The gate for a call that must be the user's own choice in every mode (code the classifier
// cannot check): the capability deny list refuses at once, otherwise the user is asked as
// `check_tool_permission` asks, whatever the mode and policy say. Blocking on the caller's task.
bool confirm_tool_permission(commands::AppHandle* app, const db::Database& db, std::string_view tool,
                             std::string_view summary, const json& details,
                             std::chrono::milliseconds timeout = permission_timeout);

// The gate's two steps, for a tool that remembers an approval itself (web_fetch, once per host
// and chat session). The mode step: whether the stored mode ("auto" or "once") lets every call
// run. Reads the settings; any thread but the UI thread.
bool permission_mode_allows_all(const db::Database& db);
// The prompt step: the "permission_request" exchange of `check_tool_permission`, asked whatever
// the deny list, mode and policy say (the caller has looked at what it honours).
bool ask_user_permission(std::string_view tool, std::string_view summary, const json& details,
                         std::chrono::milliseconds timeout = permission_timeout);

// Hands the user's answer, sent from the page of `window_label`, to the gate waiting on
// `request_id`. Fails with "权限请求不存在或已超时", and changes nothing, when no request of that id
// waits (never made, already answered, timed out, withdrawn) and when the request was shown to
// another window. Any thread; never waits.
Result<> resolve_permission(std::string_view request_id, bool approved, std::string_view window_label);

}  // namespace orvane::harness
