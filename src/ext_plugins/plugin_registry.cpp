/*
 * Keeps the set of accepted and refused plugins in memory, asks the accepted ones for their tools
 * and hands out the combined results. load_plugin_manifests has to run before a connect, which
 * works from the manifests it stored; list_plugin_tools makes the actual call and shapes the
 * answer. Every map has its own mutex, and code that needs several takes them together in one
 * scoped_lock. A separate connect mutex lets one connect run at a time, and m_connected remembers
 * the plugin set of the last connect that ran to its end.
 */
#include "ext_plugins/plugin_registry.h"

#include "core/json.h"
#include "core/task_runtime.h"
#include "ext_plugins/plugin_files.h"
#include "ext_plugins/plugin_rpc.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <set>
#include <thread>

namespace orvane::ext_plugins {

namespace {

json default_parameters() { return {{"additionalProperties", true}, {"properties", json::object()}, {"type", "object"}}; }

}  // namespace

ExternalPluginRegistry& ExternalPluginRegistry::shared()
{
    static auto& registry = *new ExternalPluginRegistry;  // never destroyed: chats may still use it at exit
    return registry;
}

void ExternalPluginRegistry::load_plugin_manifests(const std::filesystem::path& folder)
{
    const auto entries = scan_plugin_folders(folder);
    const auto key = find_updater_public_key();
    // Held until the loop ends, signature checks and hashing included, so a reader sees either the
    // old set or the whole new one. The tool definitions and errors are not touched here; a
    // connect renews them.
    std::scoped_lock lock(m_manifests_mutex, m_dirs_mutex, m_rejected_mutex);
    m_manifests.clear();
    m_dirs.clear();
    m_rejected.clear();
    for (const auto& [manifest, path] : entries) {
        const auto plugin_folder = path.has_parent_path() ? path.parent_path() : folder;
        auto checked = verify_plugin_signature(path, key);
        // A signature covers what the plugin runs: a program or file changed since signing makes
        // the signature void, and a signed plugin is then refused like a badly signed one.
        if (checked && *checked == SignatureCheck::Verified)
            if (auto files = check_plugin_files(manifest, plugin_folder); !files) {
                spdlog::warn("[plugin] {}: {}", manifest.id, files.error().detail);
                checked = std::unexpected(std::move(files).error());
            }
        if (!checked) {
            spdlog::warn("[plugin] 签名校验失败，跳过插件 {}: {}", manifest.id, checked.error().text);
            // The manifest is stored beside the reason so that collect_infos can still describe
            // the refused plugin. find_plugin and the connect look only in m_manifests.
            m_rejected.insert_or_assign(manifest.id, std::pair{manifest, checked.error().text});
            continue;
        }
        // When two accepted folders carry the same id, the one listed later replaces the earlier
        // one, here and in m_dirs.
        m_manifests.insert_or_assign(manifest.id, AcceptedPlugin{manifest, *checked});
        m_dirs.insert_or_assign(manifest.id, plugin_folder);
    }
}

// Describes the accepted set as JSON text for comparison. A new version, argument, folder or
// signature outcome changes the text and leads connect_changed_plugins to ask again; capabilities
// and declared tools are left out, so a change in those alone does not.
std::string ExternalPluginRegistry::accepted_fingerprint()
{
    std::scoped_lock lock(m_manifests_mutex, m_dirs_mutex);
    json all = json::array();
    for (const auto& [id, accepted] : m_manifests) {
        const auto folder = m_dirs.find(id);
        all.push_back({id, accepted.manifest.name, accepted.manifest.version, accepted.manifest.entry, accepted.manifest.args,
                       folder != m_dirs.end() ? folder->second.string() : std::string(),
                       static_cast<int>(accepted.signature)});
    }
    return dump_json(all);
}

void ExternalPluginRegistry::connect_changed_plugins(const CancelToken* cancel)
{
    // A connect under way has emptied the tool list and refills it plugin by plugin: waiting for
    // its end gives its whole outcome, where going on would offer only the plugins it reached.
    // Once it ended for the same plugins, nothing is started again.
    const std::lock_guard running(m_connect_mutex);
    {
        std::lock_guard lock(m_connected_mutex);
        // accepted_fingerprint locks the manifests and folders while m_connected_mutex is held, so
        // code that holds either of those must not go on to lock m_connected_mutex. An empty
        // m_connected equals no fingerprint and leads to a connect.
        if (m_connected == accepted_fingerprint())
            return;
    }
    connect_while_held(cancel);
}

// Asks every accepted plugin again even when nothing changed, unlike connect_changed_plugins.
void ExternalPluginRegistry::connect_loaded_plugins(const CancelToken* cancel)
{
    const std::lock_guard running(m_connect_mutex);
    connect_while_held(cancel);
}

// The caller must hold m_connect_mutex; without it two runs could clear each other's results.
void ExternalPluginRegistry::connect_while_held(const CancelToken* cancel)
{
    // Taken before the snapshot. If a load replaces the set while plugins are being asked, the
    // older fingerprint is stored at the end and the next connect_changed_plugins sees a
    // difference.
    const std::string fingerprint = accepted_fingerprint();
    {
        std::lock_guard lock(m_connected_mutex);
        m_connected.reset();
    }
    {
        std::lock_guard lock(m_tool_defs_mutex);
        m_tool_defs.clear();
    }
    {
        std::lock_guard lock(m_errors_mutex);
        m_errors.clear();
    }
    // Copied out so that no manifest lock is held while plugins are called, which may take long.
    std::vector<std::pair<PluginManifest, std::filesystem::path>> snapshot;
    {
        std::scoped_lock lock(m_manifests_mutex, m_dirs_mutex);
        for (const auto& [id, accepted] : m_manifests) {
            const auto folder = m_dirs.find(id);
            snapshot.emplace_back(accepted.manifest, folder != m_dirs.end() ? folder->second : external_plugins_dir() / id);
        }
    }
    // All asked at once, a few at a time, so one that is slow to answer holds up none of the others:
    // each outcome is stored as it comes, and a chat that stops waiting offers those that answered.
    std::atomic<std::size_t> next = 0;
    const auto ask = [&] {
        // The atomic increment gives each index to one thread; a thread stops once its index
        // reaches the size of the snapshot.
        for (std::size_t index; (index = next++) < snapshot.size();) {
            // A plugin skipped here gets neither tools nor an error.
            if (cancel && cancel->requested())
                return;
            const auto& [manifest, folder] = snapshot[index];
            auto tools = list_plugin_tools(manifest, folder, cancel);
            if (tools) {
                // Counted now because the list is moved into the map before the log line.
                const auto count = tools->size();
                {
                    std::lock_guard lock(m_tool_defs_mutex);
                    m_tool_defs.insert_or_assign(manifest.id, std::move(*tools));
                }
                {
                    std::lock_guard lock(m_errors_mutex);
                    m_errors.erase(manifest.id);
                }
                spdlog::info("[plugin] 外部插件 '{}' 接入成功，工具数 {}", manifest.id, count);
            } else {
                {
                    std::lock_guard lock(m_errors_mutex);
                    m_errors.insert_or_assign(manifest.id, tools.error());
                }
                spdlog::warn("[plugin] 外部插件 '{}' list_tools 失败: {}", manifest.id, tools.error());
            }
        }
    };
    std::vector<std::thread> askers;
    // Starts at 1 because the calling thread asks too: with a limit of at least 3, three plugins
    // start two threads, and one plugin or none starts no thread.
    for (std::size_t i = 1; i < std::min(snapshot.size(), max_plugins_asked_at_once); ++i)
        askers.emplace_back(ask);
    ask();
    // The threads use `next`, `snapshot` and `ask`'s other captures by reference, so they must end
    // before this function returns.
    for (auto& asker : askers)
        asker.join();
    // After a cancel m_connected stays empty, so the next connect_changed_plugins asks again. A
    // plugin that merely failed does not prevent the set from being stored; its error stays until
    // the next connect.
    if (cancel && cancel->requested())
        return;
    std::lock_guard lock(m_connected_mutex);
    m_connected = fingerprint;
}

// Answers copies, so the caller can go on using them after a later load has replaced the maps.
std::optional<std::pair<PluginManifest, std::filesystem::path>> ExternalPluginRegistry::find_plugin(const std::string& id)
{
    std::scoped_lock lock(m_manifests_mutex, m_dirs_mutex);
    const auto accepted = m_manifests.find(id);
    if (accepted == m_manifests.end())
        return std::nullopt;
    const auto folder = m_dirs.find(id);
    return std::pair{accepted->second.manifest, folder != m_dirs.end() ? folder->second : external_plugins_dir() / id};
}

json ExternalPluginRegistry::collect_tool_defs()
{
    std::lock_guard lock(m_tool_defs_mutex);
    json all = json::array();
    for (const auto& [id, definitions] : m_tool_defs)
        for (const auto& definition : definitions)
            all.push_back(definition);
    return all;
}

json ExternalPluginRegistry::collect_infos()
{
    // All four are held together so that each row combines manifest, refusal, tools and error from
    // the same moment.
    std::scoped_lock lock(m_manifests_mutex, m_rejected_mutex, m_tool_defs_mutex, m_errors_mutex);
    // A set, so an id found in both maps gives one row, and the rows come in id order.
    std::set<std::string> ids;
    for (const auto& [id, accepted] : m_manifests)
        ids.insert(id);
    for (const auto& [id, rejected] : m_rejected)
        ids.insert(id);
    json infos = json::array();
    for (const auto& id : ids) {
        const auto accepted = m_manifests.find(id);
        const auto rejected = m_rejected.find(id);
        // Every id comes from one of the two maps, so when it is not accepted, `rejected` points
        // to an entry.
        const PluginManifest& manifest = accepted != m_manifests.end() ? accepted->second.manifest : rejected->second.first;
        const auto definitions = m_tool_defs.find(id);
        json tools = json::array();
        if (definitions != m_tool_defs.end())
            for (const auto& definition : definitions->second)
                if (definition.is_object() && definition.contains("function") && definition["function"].is_object())
                    if (auto name = definition["function"].find("name"); name != definition["function"].end() && name->is_string())
                        tools.push_back(*name);
        // A refusal takes precedence over a failed connect; null means neither.
        json error = nullptr;
        if (rejected != m_rejected.end())
            error = rejected->second.second;
        else if (auto failed = m_errors.find(id); failed != m_errors.end())
            error = failed->second;
        // Accepted without a verified signature: no signature file, or no key to check it with.
        const bool unchecked = rejected == m_rejected.end() && accepted != m_manifests.end() &&
                               accepted->second.signature != SignatureCheck::Verified;
        // "connected" rests on an entry in m_tool_defs, so a plugin that answered with an empty
        // list is connected with a tool_count of 0.
        infos.push_back({{"capabilities", manifest.capabilities},
                         {"connected", definitions != m_tool_defs.end()},
                         {"entry", manifest.entry},
                         {"error", error},
                         {"name", manifest.name},
                         {"plugin_id", id},
                         {"signature_verified", rejected == m_rejected.end()},
                         {"tool_count", tools.size()},
                         {"tools", tools},
                         {"unsigned", unchecked},
                         {"version", manifest.version}});
    }
    return infos;
}

// Asks one plugin for its tools and rewrites them as function definitions for the model. One tool
// without a string name fails the whole answer, so no partial list is returned.
std::expected<std::vector<json>, std::string> list_plugin_tools(const PluginManifest& manifest,
                                                                const std::filesystem::path& folder,
                                                                const CancelToken* cancel)
{
    auto answer = call_plugin_rpc(json::object(), manifest, folder, "list_tools", cancel);
    if (!answer)
        return std::unexpected(answer.error());
    if (!answer->is_object() || !answer->contains("tools") || !(*answer)["tools"].is_array())
        return std::unexpected(fmt::format("插件 {} list_tools 响应缺少 tools", manifest.id));
    // Keeps equal tool names of different plugins apart: "search" of plugin "demo" becomes
    // "ext__demo__search".
    const auto prefix = fmt::format("ext__{}__", manifest.id);
    std::vector<json> definitions;
    for (const auto& tool : (*answer)["tools"]) {
        const auto name = tool.is_object() ? tool.find("name") : tool.end();
        if (!tool.is_object() || name == tool.end() || !name->is_string())
            return std::unexpected(fmt::format("插件 {} 工具缺 name", manifest.id));
        const auto description = tool.find("description");
        // A tool without a usable description is described by its own name.
        const std::string text = description != tool.end() && description->is_string() ? description->get<std::string>()
                                                                                      : name->get<std::string>();
        const auto parameters = tool.find("parameters");
        definitions.push_back({{"function",
                                {{"description", fmt::format("[插件·{}] {}", manifest.id, text)},
                                 {"name", prefix + name->get<std::string>()},
                                 {"parameters", parameters != tool.end() ? *parameters : default_parameters()}}},
                               {"type", "function"}});
    }
    return definitions;
}

// Succeeds even when plugins are refused or do not answer; those outcomes stay in the registry for
// collect_infos.
Result<> connect_external_plugins(ExternalPluginRegistry& registry, const CancelToken* cancel)
{
    registry.load_plugin_manifests(external_plugins_dir());
    registry.connect_loaded_plugins(cancel);
    return {};
}

// The manifests are read again on every call, since the comparison needs the current set; only
// asking the plugins is saved when nothing changed.
Result<> connect_changed_external_plugins(ExternalPluginRegistry& registry, const CancelToken* cancel)
{
    registry.load_plugin_manifests(external_plugins_dir());
    registry.connect_changed_plugins(cancel);
    return {};
}

json collect_external_plugin_tool_defs(ExternalPluginRegistry& registry) { return registry.collect_tool_defs(); }

}  // namespace orvane::ext_plugins
