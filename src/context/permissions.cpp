/*
 * Holds the program's own permission data and turns it into the table that decide_call consults.
 * program_capability lists what the windows may use, resolved_permissions resolves that list
 * against the manifests, and build_app_context hands the result to the permission authority.
 */
#include "context/permissions.h"

#include "context/permissions/capability.h"

#include <spdlog/spdlog.h>

namespace orvane::context {

namespace {

// The folder trees within which the page may read and write text files.
PermissionScope text_file_scope()
{
    PermissionScope scope;
    for (const char* pattern : {"$HOME/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$APPDATA/**"}) {
        // Each entry is a map with a "path" text, the shape path_in_scope reads back through
        // text_at; the leading variable is replaced there.
        auto& entry = scope.allowed_entries.emplace_back().value.emplace<ScopeValue::Map>();
        entry["path"].value.emplace<std::string>(pattern);
    }
    return scope;
}

}  // namespace

const std::string* ScopeValue::text_at(std::string_view key) const
{
    const auto* map = std::get_if<Map>(&value);
    if (!map)
        return nullptr;
    auto entry = map->find(std::string(key));
    // Null both for a missing key and for a value that is not text; otherwise the pointer leads
    // into this object and must not outlive it.
    return entry == map->end() ? nullptr : std::get_if<std::string>(&entry->second.value);
}

Capability program_capability()
{
    Capability capability;
    capability.windows = {"main", "skill-overlay"};
    for (const char* name :
         {"core:default", "core:event:default", "core:webview:allow-create-webview-window", "core:window:allow-close",
          "core:window:allow-create", "core:window:allow-hide", "core:window:allow-set-focus", "core:window:allow-show",
          "core:window:allow-start-dragging", "dialog:default", "fs:default", "updater:default"})
        capability.permissions.push_back({name, std::nullopt});
    // Unlike the permissions above, these two carry a scope, each its own copy, so reading and
    // writing can be limited separately.
    capability.permissions.push_back({"fs:allow-write-text-file", text_file_scope()});
    capability.permissions.push_back({"fs:allow-read-text-file", text_file_scope()});
    capability.permissions.push_back({"process:allow-restart", std::nullopt});
    capability.permissions.push_back({"shell:allow-open", std::nullopt});
    return capability;
}

ResolvedPermissions resolved_permissions()
{
    auto table = resolve_capability(permission_manifests(), program_capability());
    if (!table) {
        // Fixed data that the tests resolve: only a broken build gets here, and then no facility call passes.
        spdlog::error("permission table: {}", table.error().text);
        return {};
    }
    return std::move(*table);
}

}  // namespace orvane::context
