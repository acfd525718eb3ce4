#include "harness/permissions/permission_gate.h"

#include "core/events.h"
#include "core/json.h"
#include "core/time_id.h"
#include "db/store/settings.h"
#include "harness/permissions/capability.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvane::harness {

namespace {

// The requests that wait for the user: id → the sending end of their one answer. An entry exists
// exactly while its gate waits.
class PendingPermissions {
public:
    static PendingPermissions& instance()
    {
        static PendingPermissions pending;
        return pending;
    }

    // "perm_" and the Unix milliseconds of now; a second request in the same millisecond takes the
    // next free millisecond, so two waiting requests never share an id.
    std::string new_id()
    {
        std::lock_guard lock(m_mutex);
        m_last_millis = std::max(unix_millis(), m_last_millis + 1);
        return fmt::format("perm_{}", m_last_millis);
    }

    std::future<bool> add(const std::string& id)
    {
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        std::lock_guard lock(m_mutex);
        // Replacing drops the older promise, which ends its wait as a refusal.
        m_waiting.insert_or_assign(id, std::move(answer));
        return future;
    }

    std::shared_ptr<std::promise<bool>> take(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_waiting.find(std::string(id));
        if (found == m_waiting.end())
            return nullptr;
        auto answer = std::move(found->second);
        m_waiting.erase(found);
        return answer;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<std::promise<bool>>> m_waiting;  // guarded by m_mutex
    std::int64_t m_last_millis = 0;                                                  // guarded by m_mutex
};

}  // namespace

bool permission_mode_allows_all(const db::Database& db)
{
    auto mode = db::read_setting(db, "harness_permission_mode");
    return mode && *mode && (**mode == "auto" || **mode == "once");
}

bool check_tool_permission(commands::AppHandle*, const db::Database& db, std::string_view tool,
                           std::string_view summary, const json& details, std::chrono::milliseconds timeout)
{
    if (check_capability(tool, db) == CapabilityDecision::HardDeny) {
        spdlog::info("[harness] capability 硬拒绝（工具={}），优先于全局权限模式", tool);
        return false;
    }
    if (permission_mode_allows_all(db))
        return true;
    switch (check_capability(tool, db)) {
    case CapabilityDecision::AutoAllow:
        spdlog::info("[harness] capability 策略放行（工具={}）", tool);
        return true;
    case CapabilityDecision::HardDeny:
        spdlog::info("[harness] capability 硬拒绝（工具={}）", tool);
        return false;
    case CapabilityDecision::NoDecision:
        break;
    }
    return ask_user_permission(tool, summary, details, timeout);
}

bool ask_user_permission(std::string_view tool, std::string_view summary, const json& details,
                         std::chrono::milliseconds timeout)
{
    auto& pending = PendingPermissions::instance();
    const auto id = pending.new_id();
    const auto started = std::chrono::steady_clock::now();
    auto answer = pending.add(id);

    json payload = {{"id", id},
                    {"tool", tool},
                    {"summary", summary},
                    {"timeout_secs", std::chrono::ceil<std::chrono::seconds>(timeout).count()}};
    if (details.is_object())
        for (const auto& [key, value] : details.items())
            payload[key] = value;
    emit_json_event("permission_request", payload);
    spdlog::info("[harness] permission request {} for {}: {}", id, tool, summary);

    bool approved = false;
    if (answer.wait_for(timeout) == std::future_status::ready) {
        try {
            approved = answer.get();
        } catch (const std::future_error&) {
            approved = false;  // the entry was replaced: the older request ends refused
        }
    } else if (!pending.take(id)) {
        // The answer came between the time-out and the removal: `resolve_permission` took the
        // entry and has delivered, so it counts.
        approved = answer.get();
    } else {
        spdlog::warn("[harness] permission request {} timed out, denied", id);
        emit_json_event("permission_resolved", {{"id", id}, {"approved", false}, {"reason", "timeout"}});
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    spdlog::info("[harness] permission {} resolved={} after {}ms", id, approved, waited.count());
    emit_json_event("permission_resolved", {{"id", id}, {"approved", approved}});
    return approved;
}

Result<> resolve_permission(std::string_view request_id, bool approved)
{
    auto answer = PendingPermissions::instance().take(request_id);
    if (!answer)
        return fail("权限请求不存在或已超时", std::string(request_id));
    answer->set_value(approved);
    return {};
}

}  // namespace orvane::harness
