/*
 * Serves web_search and web_fetch and decides when a fetch needs the user's consent.
 * CoreNetPlugin::call picks the tool by name; a search takes its engine URL from the settings,
 * while a fetch hands permit_web_fetch to web_fetch as a callback. Approved hosts are kept in
 * FetchApprovals, one process-wide set under a mutex, which permit_web_fetch consults before
 * asking and extends after a yes.
 */
#include "harness/plugins/web_tools.h"

#include "core/json.h"
#include "core/text/ascii.h"
#include "db/store/settings.h"
#include "harness/chat_session_scope.h"
#include "harness/permissions/permission_gate.h"
#include "harness/tool_registry.h"
#include "harness/web/web_access.h"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <utility>

namespace orvane::harness {

namespace {

// The hosts the user let web_fetch reach, per chat session, for this run of the program.
class FetchApprovals {
public:
    static FetchApprovals& instance()
    {
        static auto& approvals = *new FetchApprovals;  // never destroyed: chats may still ask at exit
        return approvals;
    }
    // The host is compared byte for byte, so callers must pass it in lower case, as
    // permit_web_fetch does; the same holds for add.
    bool contains(std::string_view session, const std::string& host)
    {
        std::lock_guard lock(m_mutex);
        return m_approved.contains({std::string(session), host});
    }
    void add(std::string_view session, const std::string& host)
    {
        std::lock_guard lock(m_mutex);
        // A bound for a run that never ends; forgetting only means asking again.
        if (m_approved.size() >= 10'000)
            m_approved.clear();
        m_approved.emplace(std::string(session), host);
    }

private:
    std::mutex m_mutex;
    // Pairs of session and host: a yes in one chat does not carry over to another.
    std::set<std::pair<std::string, std::string>> m_approved;  // guarded by m_mutex
};

std::string string_argument(const json& args, const char* key)
{
    if (!args.is_object())
        return {};
    const auto member = args.find(key);
    return member != args.end() && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

// Checks the mode, then the remembered approvals, then asks. No lock is held while the user
// decides, so two fetches of a new host at the same time may both ask.
bool permit_web_fetch(const db::Database& db, const std::string& url, const std::string& host)
{
    if (permission_mode_allows_all(db))
        return true;
    const auto session = current_chat_session();
    // Host names ignore case: a yes for "Example.com" also covers "example.com".
    const std::string key = ascii_lower(host);
    if (!session.empty() && FetchApprovals::instance().contains(session, key))
        return true;
    // A refusal is not remembered, so the next fetch of that host asks again.
    if (!ask_user_permission("web_fetch", fmt::format("抓取网页（{}）: {}", host, url), json()))
        return false;
    // Without a session there is no chat to tie the approval to; storing it under an empty name
    // would share it among all such calls.
    if (!session.empty())
        FetchApprovals::instance().add(session, key);
    return true;
}

namespace {

class CoreNetPlugin final : public ToolPlugin {
public:
    std::string_view name() const override { return "core_net"; }
    std::vector<Capability> capabilities() const override { return {Capability::NetSearch, Capability::NetHttp}; }
    void tools(PluginTables& tables) const override
    {
        tables.declare_tool_capabilities(name(), "web_search", {Capability::NetSearch});
        tables.declare_tool_capabilities(name(), "web_fetch", {Capability::NetHttp});
    }

    std::string call(std::string_view tool_name, commands::AppHandle*, const db::Database& db,
                     const json& args) const override
    {
        if (tool_name == "web_search") {
            const auto engine = db::read_setting(db, web_search_url_setting);
            // A setting that cannot be read, is unset or is empty falls back to the default
            // engine.
            const std::string engine_url = engine && *engine && !(*engine)->empty() ? **engine : std::string(default_web_search_url);
            return web_search(string_argument(args, "query"), engine_url);
        }
        if (tool_name == "web_fetch") {
            const std::string url = string_argument(args, "url");
            // The lambda holds db by reference, so it must not outlive this call. Approval goes by
            // the target and host that web_fetch reports, not by the raw argument.
            return web_fetch(url, [&](const std::string& target, const std::string& host) { return permit_web_fetch(db, target, host); });
        }
        return fmt::format("未知工具: {}", tool_name);
    }
};

}  // namespace

std::unique_ptr<ToolPlugin> make_core_net_plugin() { return std::make_unique<CoreNetPlugin>(); }

}  // namespace orvane::harness
