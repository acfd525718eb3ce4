#include "harness/permissions/permission_gate.h"

#include "core/events.h"
#include "core/json.h"
#include "core/system_random.h"
#include "db/store/settings.h"
#include "harness/permissions/capability.h"
#include "harness/permissions/prompt_audience.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvane::harness {

namespace {

using namespace std::chrono_literals;

// How often a waiting prompt looks at its chat's stop.
constexpr auto stop_poll = 100ms;

// The requests that wait for the user: id → the window they were shown to and the sending end of
// their one answer. An entry exists exactly while its gate waits.
class PendingPermissions {
public:
    static PendingPermissions& instance()
    {
        static auto& pending = *new PendingPermissions;  // never destroyed: chats may still wait at exit
        return pending;
    }

    struct Added {
        std::string id;
        std::future<bool> answer;
    };

    // A new entry under "perm_" and 64 bits from the kernel's random source, which no other page
    // can guess; drawn again in the unlikely case that the id waits already.
    Added add(std::string window_label)
    {
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        std::lock_guard lock(m_mutex);
        std::string id;
        do
            id = fmt::format("perm_{}", system_random_u64());
        while (m_waiting.contains(id));
        m_waiting.emplace(id, Waiting{std::move(window_label), std::move(answer)});
        return {std::move(id), std::move(future)};
    }

    enum class Taken { Yes, Missing, OtherWindow };

    // Removes the entry and hands back its sending end, only for the window it was shown to.
    Taken take(std::string_view id, std::string_view window_label, std::shared_ptr<std::promise<bool>>& answer)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_waiting.find(std::string(id));
        if (found == m_waiting.end())
            return Taken::Missing;
        if (found->second.window_label != window_label)
            return Taken::OtherWindow;
        answer = std::move(found->second.answer);
        m_waiting.erase(found);
        return Taken::Yes;
    }

    // Removes the entry for its own gate, which stops waiting; false when an answer took it first.
    bool withdraw(const std::string& id)
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.erase(id) > 0;
    }

private:
    struct Waiting {
        std::string window_label;
        std::shared_ptr<std::promise<bool>> answer;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Waiting> m_waiting;  // guarded by m_mutex
};

}  // namespace

bool permission_mode_allows_all(const db::Database& db)
{
    auto mode = db::read_setting(db, "harness_permission_mode");
    return mode && *mode && (**mode == "auto" || **mode == "once");
}

bool check_tool_permission(commands::AppHandle* app, const db::Database& db, std::string_view tool,
                           std::string_view summary, const json& details, std::chrono::milliseconds timeout)
{
    return decide_tool_permission(app, db, tool, summary, details, timeout) != PermissionAnswer::Refused;
}

PermissionAnswer decide_tool_permission(commands::AppHandle*, const db::Database& db, std::string_view tool,
                                        std::string_view summary, const json& details, std::chrono::milliseconds timeout)
{
    if (check_capability(tool, db) == CapabilityDecision::HardDeny) {
        spdlog::info("[harness] capability 硬拒绝（工具={}），优先于全局权限模式", tool);
        return PermissionAnswer::Refused;
    }
    if (permission_mode_allows_all(db))
        return PermissionAnswer::Unasked;
    switch (check_capability(tool, db)) {
    case CapabilityDecision::AutoAllow:
        spdlog::info("[harness] capability 策略放行（工具={}）", tool);
        return PermissionAnswer::Unasked;
    case CapabilityDecision::HardDeny:
        spdlog::info("[harness] capability 硬拒绝（工具={}）", tool);
        return PermissionAnswer::Refused;
    case CapabilityDecision::NoDecision:
        break;
    }
    return ask_user_permission(tool, summary, details, timeout) ? PermissionAnswer::UserApproved
                                                                : PermissionAnswer::Refused;
}

bool confirm_tool_permission(commands::AppHandle*, const db::Database& db, std::string_view tool,
                             std::string_view summary, const json& details, std::chrono::milliseconds timeout)
{
    if (check_capability(tool, db) == CapabilityDecision::HardDeny) {
        spdlog::info("[harness] capability 硬拒绝（工具={}）", tool);
        return false;
    }
    return ask_user_permission(tool, summary, details, timeout);
}

bool ask_user_permission(std::string_view tool, std::string_view summary, const json& details,
                         std::chrono::milliseconds timeout)
{
    auto& pending = PendingPermissions::instance();
    const auto audience = current_prompt_audience();
    const auto started = std::chrono::steady_clock::now();
    auto [id, answer] = pending.add(audience.window_label);
    const auto& window = audience.window_label;

    // The chat's session, so a page shows only its own session's prompts; a prompt outside any
    // chat names none, which a page takes as its own.
    const auto with_session = [&](json payload) {
        if (!audience.session_id.empty())
            payload["session_id"] = audience.session_id;
        return payload;
    };
    json payload = with_session({{"id", id},
                                 {"tool", tool},
                                 {"summary", summary},
                                 {"timeout_secs", std::chrono::ceil<std::chrono::seconds>(timeout).count()}});
    if (details.is_object())
        for (const auto& [key, value] : details.items())
            payload[key] = value;
    emit_json_event_to(window, "permission_request", payload);
    spdlog::info("[harness] permission request {} for {}: {}", id, tool, summary);

    // The answer, the time-out or the chat's stop, whichever comes first.
    enum class End { Answered, TimedOut, Withdrawn } end = End::TimedOut;
    const auto deadline = started + timeout;
    for (auto now = started; now < deadline; now = std::chrono::steady_clock::now()) {
        if (answer.wait_for(std::min<std::chrono::steady_clock::duration>(deadline - now, stop_poll)) ==
            std::future_status::ready) {
            end = End::Answered;
            break;
        }
        if (audience.stopped && audience.stopped()) {
            end = End::Withdrawn;
            break;
        }
    }
    if (end != End::Answered && !pending.withdraw(id))
        end = End::Answered;  // `resolve_permission` took the entry meanwhile and delivers its answer

    bool approved = false;
    switch (end) {
    case End::Answered:
        try {
            approved = answer.get();
        } catch (const std::future_error&) {
            approved = false;
        }
        break;
    case End::TimedOut:
        spdlog::warn("[harness] permission request {} timed out, denied", id);
        emit_json_event_to(window, "permission_resolved",
                           with_session({{"id", id}, {"approved", false}, {"reason", "timeout"}}));
        break;
    case End::Withdrawn:
        spdlog::info("[harness] permission request {} withdrawn: the chat was stopped", id);
        break;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    spdlog::info("[harness] permission {} resolved={} after {}ms", id, approved, waited.count());
    emit_json_event_to(window, "permission_resolved", with_session({{"id", id}, {"approved", approved}}));
    return approved;
}

Result<> resolve_permission(std::string_view request_id, bool approved, std::string_view window_label)
{
    std::shared_ptr<std::promise<bool>> answer;
    switch (PendingPermissions::instance().take(request_id, window_label, answer)) {
    case PendingPermissions::Taken::Yes:
        answer->set_value(approved);
        return {};
    case PendingPermissions::Taken::OtherWindow:
        // The same text as for an unknown id: a page that guesses learns nothing.
        spdlog::warn("[harness] permission request {} answered from window {}, which it was not shown to; ignored",
                     request_id, window_label);
        return fail("权限请求不存在或已超时", fmt::format("{} (window {})", request_id, window_label));
    case PendingPermissions::Taken::Missing:
        break;
    }
    return fail("权限请求不存在或已超时", std::string(request_id));
}

}  // namespace orvane::harness
