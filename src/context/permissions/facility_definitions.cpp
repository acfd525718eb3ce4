// The permission definitions of the shell's facilities. Every command has an "allow-" and a
// "deny-" permission (its name with "_" as "-"), every facility a default set; the dialog facility
// adds two permissions that govern "message", and the file facility its grouped and folder-bound
// permissions, one scope permission of each kind per base folder and six permission sets per base
// folder. Fixed data, built once with the application context.
#include "context/permissions.h"

#include <algorithm>
#include <string_view>

namespace orvane::context {

namespace {

// The raw form of one facility, from which manifest_by_rule() makes its permissions. Commands are
// spelled with underscores, default members as permission names with dashes. The views point at
// string literals, so they stay valid for the whole run.
struct FacilityCommands {
    std::string_view identifier;
    std::vector<std::string_view> commands;
    std::vector<std::string_view> default_members;
};

// The core facilities, the umbrella "core" first: its default set grants the nine others' defaults.
const std::vector<FacilityCommands>& core_facilities()
{
    // Built on the first call and shared afterwards; C++ makes that initialization thread-safe. A
    // new command gets its permission pair by itself, but is in the default set only if its
    // "allow-" name is listed too. A misspelled member is not noticed here: resolve_capability()
    // fails on it once a capability reaches the set.
    static const std::vector<FacilityCommands> facilities = {
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
          "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
          "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
          "shell_version", "supports_multiple_windows", "version"},
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"},
         {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
          "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
          "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
          "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
          "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources", {"close"}, {"allow-close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_position", "webview_show", "webview_size"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
        {"core:window",
         {"activity_name", "available_monitors", "center", "close", "collect_garbage", "create", "current_monitor",
          "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
          "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
          "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
          "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
          "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
          "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
          "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
          "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
          "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
          "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
          "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
         {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
          "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
          "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
          "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
          "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
          "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
          "allow-scene-identifier", "allow-internal-toggle-maximize", "allow-collect-garbage"}},
    };
    return facilities;
}

// The plugins whose permissions are only the allow/deny pairs (the dialog's two extra ones and the
// file facility's are added to their entries afterwards).
const std::vector<FacilityCommands>& plugin_facilities()
{
    // The default members of "fs" are no allow/deny pairs: two are grouped permissions and
    // "deny-default" is a set. All three come from add_file_definitions(), which must run before
    // the manifests are resolved.
    static const std::vector<FacilityCommands> facilities = {
        {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
        {"fs",
         {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
          "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
          "seek", "size", "start_accessing_security_scoped_resource", "stat",
          "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write", "write_file",
          "write_text_file"},
         {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
        {"log", {"log"}, {"allow-log"}},
        {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
        {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
        {"updater",
         {"check", "download", "download_and_install", "install"},
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    return facilities;
}

std::vector<std::string> texts(const std::vector<std::string_view>& views)
{
    return {views.begin(), views.end()};
}

// The permission name of a command: "set_title" → "set-title".
std::string dashed(std::string_view command)
{
    std::string name(command);
    std::ranges::replace(name, '_', '-');
    return name;
}

// The description stays empty. Members are kept as bare names; whether one is a permission or
// another set is settled when it is resolved.
PermissionSet permission_set(std::string identifier, const std::vector<std::string_view>& members)
{
    return PermissionSet{std::move(identifier), "", texts(members)};
}

// Adds a definition without scope entries; either list may be empty. emplace() keeps the first
// definition of a name, so a later call with the same identifier changes nothing, and widening an
// existing permission takes an assignment, as at the start of add_file_definitions().
void add_permission(PermissionManifest& manifest, std::string identifier, std::vector<std::string> allowed,
                    std::vector<std::string> denied = {})
{
    PermissionDefinition definition;
    definition.identifier = identifier;
    definition.allowed_commands = std::move(allowed);
    definition.denied_commands = std::move(denied);
    manifest.permissions.emplace(std::move(identifier), std::move(definition));
}

// Makes two permissions per command: "log" with its one command yields "allow-log" and "deny-log".
// The names take dashes while the command lists keep the underscores, because the table's keys are
// built from the command names. "core" has no commands, so it gets only a default set.
PermissionManifest manifest_by_rule(const FacilityCommands& facility)
{
    PermissionManifest manifest;
    manifest.default_set = permission_set("default", facility.default_members);
    for (const auto command : facility.commands) {
        add_permission(manifest, "allow-" + dashed(command), {std::string(command)});
        add_permission(manifest, "deny-" + dashed(command), {}, {std::string(command)});
    }
    return manifest;
}

// Builds the map {"path": pattern}. A fresh ScopeValue holds monostate, so the first emplace turns
// it into a map; indexing then creates the key, whose value is made a string in the same way.
ScopeValue path_entry(std::string pattern)
{
    ScopeValue entry;
    entry.value.emplace<ScopeValue::Map>()["path"].value.emplace<std::string>(std::move(pattern));
    return entry;
}

// The single base folders, each with the variable "$" + its name in upper case; and "app", which
// stands for the five application folders in this order.
constexpr std::string_view single_bases[] = {
    "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache", "config", "data", "desktop",
    "document", "download", "exe", "font", "home", "localdata", "log", "picture", "public", "resource", "runtime",
    "temp", "template", "video"};
constexpr std::string_view app_folders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};

// A single base gives one variable, as "appdata" gives "$APPDATA", and "app" gives five; returning
// a list for both lets the caller use one loop.
std::vector<std::string> base_variables(std::string_view base)
{
    if (base == "app")
        return {std::begin(app_folders), std::end(app_folders)};
    std::string variable = "$" + std::string(base);
    // Converts just a to z, so the outcome does not depend on the locale.
    std::ranges::transform(variable, variable.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return {variable};
}

void add_scope_permission(PermissionManifest& manifest, std::string identifier, const std::vector<std::string>& variables,
                          std::string_view suffix, bool bare_only)
{
    std::vector<ScopeValue> entries;
    for (const auto& variable : variables) {
        entries.push_back(path_entry(variable));
        if (!bare_only)
            entries.push_back(path_entry(variable + std::string(suffix)));
    }
    // No commands are set, so this permission alone allows no call. The resolver puts its entries
    // in the facility's global scope, which goes along with every allowed "fs" command, not just
    // with those of the set that named it.
    PermissionDefinition definition;
    definition.identifier = identifier;
    definition.scope_allowed = std::move(entries);
    manifest.permissions.emplace(std::move(identifier), std::move(definition));
}

// Expects a manifest that manifest_by_rule() has filled: at() throws std::out_of_range if one of
// the two allow permissions is absent. Sets refer to their members by name, so a set may be added
// before or after them.
void add_file_definitions(PermissionManifest& fs)
{
    // Two allow permissions are wider than their command; their deny twins stay at one.
    fs.permissions.at("allow-read-text-file-lines").allowed_commands = {"read_text_file_lines", "read_text_file_lines_next"};
    // The assignment replaces the list made by the rule, so "write_file" has to be named again
    // beside the two added commands.
    fs.permissions.at("allow-write-file").allowed_commands = {"write_file", "open", "write"};

    // These become ordinary permissions, not sets. Some differ by little: "read-meta" is
    // "read-dirs" plus "size", "write-files" is "write-all" without "mkdir", and "read-all" is
    // "read-files" plus "read_dir", "watch" and "unwatch". A new command of the facility joins a
    // group only when it is added here by hand.
    const std::pair<std::string_view, std::vector<std::string_view>> grouped[] = {
        {"read-all",
         {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
          "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
        {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
        {"read-files",
         {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
          "stat", "lstat", "fstat", "exists"}},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
        {"write-all",
         {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
          "write_text_file"}},
        {"write-files",
         {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file"}},
        // The scope names stand here as command names, as the facility has always listed them.
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
        {"read-app-specific-dirs-recursive",
         {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
          "scope-app-recursive"}},
    };
    for (const auto& [identifier, commands] : grouped)
        add_permission(fs, std::string(identifier), texts(commands));
    // These carry neither commands nor scope entries, so they add nothing to the table. The two
    // deny names must still exist, because "deny-default" below lists them and a member without a
    // definition makes resolving fail.
    for (const char* empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"})
        add_permission(fs, empty, {});

    // The 24 single bases and "app" make 25 turns of the loop, hence 75 scope permissions and 150
    // sets.
    std::vector<std::string_view> bases(std::begin(single_bases), std::end(single_bases));
    bases.push_back("app");
    for (const auto base : bases) {
        const auto variables = base_variables(base);
        const std::string scope = "scope-" + std::string(base);
        add_scope_permission(fs, scope, variables, "/*", false);
        add_scope_permission(fs, scope + "-index", variables, "", true);
        add_scope_permission(fs, scope + "-recursive", variables, "/**", false);

        const std::string allow = "allow-" + std::string(base);
        // Pairs a set's suffix with that of its scope. Plain metadata takes the "-index" scope,
        // the folder alone, while plain reading and writing take the one-level scope, whose suffix
        // is empty.
        const std::pair<std::string_view, std::string_view> sets[] = {
            {"-meta", "-index"},        {"-meta-recursive", "-recursive"}, {"-read", ""},
            {"-read-recursive", "-recursive"}, {"-write", ""},              {"-write-recursive", "-recursive"}};
        for (const auto& [set_suffix, scope_suffix] : sets) {
            // Tested by prefix, so a "-recursive" variant gets the same commands as its plain form
            // and differs only in scope. Whatever is neither meta nor read falls to "write-all",
            // so a further kind of set needs a case of its own.
            const std::string_view group = set_suffix.starts_with("-meta")   ? "read-meta"
                                           : set_suffix.starts_with("-read") ? "read-all"
                                                                             : "write-all";
            const std::string identifier = allow + std::string(set_suffix);
            // For "download" and "-read" this makes "allow-download-read" with the members
            // "read-all" and "scope-download". Neither has a colon, so the resolver looks them up
            // in the set's own facility, "fs".
            fs.permission_sets.emplace(identifier, PermissionSet{identifier, "", {std::string(group), scope + std::string(scope_suffix)}});
        }
    }
    // The resolver looks among the permissions first, so a permission of this name would hide the
    // set.
    fs.permission_sets.emplace("deny-default",
                               permission_set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
}

}  // namespace

// A uniform pass over both lists comes first, then the additions to "dialog" and "fs", which need
// the entries that pass made. Each call builds a fresh map that the caller owns.
ManifestMap permission_manifests()
{
    ManifestMap manifests;
    // The key keeps the "core:" prefix, since grant() looks a facility up by its full identifier;
    // the prefix is dropped only in the resolved table.
    for (const auto& facility : core_facilities())
        manifests.emplace(facility.identifier, manifest_by_rule(facility));
    for (const auto& facility : plugin_facilities())
        manifests.emplace(facility.identifier, manifest_by_rule(facility));

    auto& dialog = manifests.at("dialog");
    for (const char* kind : {"ask", "confirm"}) {  // no commands of their own: they govern "message"
        add_permission(dialog, std::string("allow-") + kind, {"message"});
        // The table is keyed by command, so denying "ask" or "confirm" puts
        // "plugin:dialog|message" among the denied commands, which covers plain messages too.
        add_permission(dialog, std::string("deny-") + kind, {}, {"message"});
    }
    add_file_definitions(manifests.at("fs"));
    return manifests;
}

}  // namespace orvane::context
