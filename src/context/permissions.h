// The permission table compiled into the program, and how a page's call is decided against it:
// the facility commands each window may call, from which origins, and the folder scopes of the two
// text-file commands. Built once with the application context and read-only afterwards, so any
// thread may read it without a lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::context {

// A JSON-like value of a scope entry. The file scopes hold maps with the one key "path".
struct ScopeValue {
    using List = std::vector<ScopeValue>;
    using Map = std::map<std::string, ScopeValue>;
    std::variant<std::monostate, bool, double, std::string, List, Map> value;

    // The text under `key` of a map value, or null.
    const std::string* text_at(std::string_view key) const;
};

struct PermissionScope {
    std::vector<ScopeValue> allowed_entries;
    std::vector<ScopeValue> denied_entries;
};

enum class OriginKind { Local, Remote };

// One way in which a command is allowed.
struct CommandGrant {
    OriginKind origin_kind = OriginKind::Local;
    std::string remote_url_pattern;              // Remote only: a glob over the page's URL
    std::vector<std::string> window_patterns;    // globs over the calling window's label
    std::vector<std::string> webview_patterns;   // globs over the calling webview's label
    std::optional<std::uint64_t> scope_ref;      // key into scopes_by_id
};

// Keys are "plugin:FACILITY|COMMAND".
struct ResolvedPermissions {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::uint64_t, PermissionScope> scopes_by_id;
    std::map<std::string, PermissionScope, std::less<>> scopes_by_facility;
    bool checks_app_commands = false;
};

// The permission definitions, by facility identifier ("core:window", "fs").
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};
struct PermissionDefinition {
    std::optional<std::uint64_t> version;
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeValue>> scope_allowed;
    std::optional<std::vector<ScopeValue>> scope_denied;
    std::optional<std::vector<std::string>> platforms;
};
struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionDefinition> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<ScopeValue> scope_schema;
};
using ManifestMap = std::map<std::string, PermissionManifest>;

class PermissionAuthority {
public:
    PermissionAuthority(ManifestMap manifests, ResolvedPermissions resolved)
        : m_manifests(std::move(manifests)), m_resolved(std::move(resolved)) {}
    const ManifestMap& manifests() const { return m_manifests; }
    const ResolvedPermissions& resolved() const { return m_resolved; }

private:
    ManifestMap m_manifests;
    ResolvedPermissions m_resolved;
};

// The program's table, what its one capability (context/permissions/capability.h) yields with the
// definitions below: 118 keys, every grant local to the windows "main" and "skill-overlay";
// write_text_file and the second grant of read_text_file bound to the four folder trees.
ResolvedPermissions resolved_permissions();
// The permission definitions of the facilities: the umbrella "core", the nine core facilities and
// the six plugins.
ManifestMap permission_manifests();

// The command with which a page fetches data sent to it over a channel; it passes unchecked.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

// One call from a page, before any check.
struct IncomingCall {
    std::string_view key;            // the invoke key the page sent
    std::string_view command;        // "get_app_version", "plugin:window|show"
    std::string_view window_label;
    std::string_view webview_label;  // the same as the window's for a window's own webview
    bool local_origin = false;       // served by the program itself (its own scheme or bridge)
    std::string_view origin_url;     // the page's URL, matched against remote grants
};

struct CallDecision {
    enum class Kind {
        Drop,       // wrong invoke key: report `text` on standard error, answer nothing
        Dispatch,   // an application command from a local page: straight to the dispatcher
        Facility,   // a facility command that the table allows: `grants` and `scopes` go with it
        Refused,    // answer the error `text`
    };
    Kind kind = Kind::Refused;
    std::string text;
    std::vector<const CommandGrant*> grants;      // point into the authority
    std::vector<const PermissionScope*> scopes;   // the grants' scopes, then the facility's global one
};

// Decides a call in the shell's fixed order: key, origin, application command, channel fetch,
// denied, allowed grants. Refusals read "Command {command} not allowed by ACL". Any thread.
CallDecision decide_call(const PermissionAuthority& authority, std::string_view expected_key,
                         const IncomingCall& call);

// Whether the file facility may touch `path` under `scopes` (the decision's scopes): the path is
// made absolute and normal, with symbolic links of its existing part resolved, so ".." or a link
// cannot lead out; it must then match an allowed entry of some scope and no denied entry. The
// variables "$HOME", "$DOCUMENT", "$DOWNLOAD" and "$APPDATA" are the folders of platform/paths.h;
// "**" matches any depth, "*" and "?" within one name. No allowed entry at all refuses every path.
bool path_in_scope(const std::vector<const PermissionScope*>& scopes, const std::filesystem::path& path);

// As path_in_scope, with the four variables' folders given (for callers that resolved them already).
struct ScopeFolders {
    std::filesystem::path home, documents, downloads, app_data;
};
bool path_in_scope(const std::vector<const PermissionScope*>& scopes, const std::filesystem::path& path,
                   const ScopeFolders& folders);

}  // namespace orvane::context
