// The process's registry of external plugins: what the last reload of the plugins folder accepted
// or rejected, and the tool definitions ("ext__{plugin}__{tool}") of the plugins that answered
// "list_tools" at the last connect. It holds no process: every exchange starts the plugin afresh.
#pragma once
#include "core/json_fwd.h"
#include "core/result.h"
#include "ext_plugins/plugin_manifest.h"
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
class CancelToken;
}

namespace orvane::ext_plugins {

inline constexpr std::size_t max_plugins_asked_at_once = 8;

struct AcceptedPlugin {
    PluginManifest manifest;
    SignatureCheck signature = SignatureCheck::Unsigned;
};

// Each map has its own mutex; an operation that needs several takes them together (std::scoped_lock)
// and none is held while a plugin runs. Maps are ordered by id, so every listing is.
class ExternalPluginRegistry {
public:
    // The one registry of the process, created empty on first use.
    static ExternalPluginRegistry& shared();
    ExternalPluginRegistry() = default;

    // Re-reads the plugins in `folder` and checks each signature with the updater key: refills
    // `manifests`, `dirs` and `rejected` (a later folder with the same id wins). Blocking.
    void load_plugin_manifests(const std::filesystem::path& folder);
    // Asks each accepted plugin for its tools, up to max_plugins_asked_at_once at a time: refills
    // `tool_defs` and `errors`, each plugin's outcome as it comes. Stops between and during
    // exchanges once `cancel` is raised. Blocking.
    void connect_loaded_plugins(const CancelToken* cancel);
    // The same, unless the accepted plugins are those of the last connect that ran to its end: then
    // the stored outcome stands and nothing is started. A connect under way is waited for first
    // (each plugin's exchange is bounded), so its outcome is the one compared and offered.
    void connect_changed_plugins(const CancelToken* cancel);

    // The manifest and folder of an accepted plugin (the folder named by the id in the plugins
    // folder when none is recorded), for one call of its tools.
    std::optional<std::pair<PluginManifest, std::filesystem::path>> find_plugin(const std::string& id);
    // Every stored tool definition, plugin by plugin in id order.
    json collect_tool_defs();
    // One entry per plugin id (accepted or rejected), ascending by id: capabilities, connected,
    // entry, error, name, plugin_id, signature_verified, tool_count, tools, unsigned, version.
    json collect_infos();

private:
    std::string accepted_fingerprint();
    // The connect itself; the caller holds m_connect_mutex.
    void connect_while_held(const CancelToken* cancel);

    std::mutex m_connect_mutex;  // held while a connect runs
    std::mutex m_connected_mutex;
    std::optional<std::string> m_connected;  // accepted_fingerprint() of the last finished connect; guarded by m_connected_mutex
    std::mutex m_manifests_mutex;
    std::map<std::string, AcceptedPlugin> m_manifests;  // guarded by m_manifests_mutex
    std::mutex m_dirs_mutex;
    std::map<std::string, std::filesystem::path> m_dirs;  // guarded by m_dirs_mutex
    std::mutex m_tool_defs_mutex;
    std::map<std::string, std::vector<json>> m_tool_defs;  // guarded by m_tool_defs_mutex
    std::mutex m_errors_mutex;
    std::map<std::string, std::string> m_errors;  // guarded by m_errors_mutex
    std::mutex m_rejected_mutex;
    std::map<std::string, std::pair<PluginManifest, std::string>> m_rejected;  // guarded by m_rejected_mutex
};

// The tool definitions of one plugin from its "list_tools" answer, in its order, or the failure
// text ("插件 {} list_tools 响应缺少 tools", "插件 {} 工具缺 name", or that of the exchange).
std::expected<std::vector<json>, std::string> list_plugin_tools(const PluginManifest& manifest,
                                                                const std::filesystem::path& folder,
                                                                const CancelToken* cancel = nullptr);

// Reloads the plugins folder and connects every accepted plugin. Never fails; each plugin's
// outcome is in the registry and the log. Blocking: the chat bounds it and raises `cancel` when
// it stops waiting, which ends the exchange under way.
Result<> connect_external_plugins(ExternalPluginRegistry& registry, const CancelToken* cancel = nullptr);

// Reloads the plugins folder and connects the plugins only when what it accepted changed since the
// last finished connect (a plugin added, removed or its manifest edited): the chat's way, so a
// plugin that never answers does not hold every message. Never fails. Blocking.
Result<> connect_changed_external_plugins(ExternalPluginRegistry& registry, const CancelToken* cancel = nullptr);

// The cached tool definitions of every connected plugin, as one array.
json collect_external_plugin_tool_defs(ExternalPluginRegistry& registry);

}  // namespace orvane::ext_plugins
