#include "context/permissions.h"

#include <initializer_list>

namespace orvane::context {

namespace {

constexpr std::uint64_t write_text_file_scope = 1;
constexpr std::uint64_t read_text_file_scope = 2;

// The folder trees within which the page may read and write text files.
PermissionScope text_file_scope()
{
    PermissionScope scope;
    for (const char* pattern : {"$HOME/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$APPDATA/**"}) {
        auto& entry = scope.allowed_entries.emplace_back().value.emplace<ScopeValue::Map>();
        entry["path"].value.emplace<std::string>(pattern);
    }
    return scope;
}

// Appends one grant for the windows "main" and "skill-overlay" from local pages to each command.
void grant(ResolvedPermissions& table, std::string_view facility, std::initializer_list<std::string_view> commands,
           std::optional<std::uint64_t> scope = std::nullopt)
{
    for (auto command : commands) {
        auto key = "plugin:" + std::string(facility) + "|" + std::string(command);
        table.allowed[key].push_back(CommandGrant{OriginKind::Local, {}, {"main", "skill-overlay"}, {}, scope});
    }
}

void grant_event_defaults(ResolvedPermissions& table) { grant(table, "event", {"listen", "unlisten", "emit", "emit_to"}); }

}  // namespace

const std::string* ScopeValue::text_at(std::string_view key) const
{
    const auto* map = std::get_if<Map>(&value);
    if (!map)
        return nullptr;
    auto entry = map->find(std::string(key));
    return entry == map->end() ? nullptr : std::get_if<std::string>(&entry->second.value);
}

ResolvedPermissions resolved_permissions()
{
    ResolvedPermissions table;
    // The default sets of the core facilities, the event facility's twice.
    grant(table, "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
    grant_event_defaults(table);
    grant(table, "window",
          {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
           "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
           "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
           "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
           "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"});
    grant(table, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    grant(table, "app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                         "remove_listener", "supports_multiple_windows"});
    grant(table, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
    grant(table, "resources", {"close"});
    grant(table, "menu",
          {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
           "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
           "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
           "set_checked", "set_icon"});
    grant(table, "tray",
          {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
           "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"});
    grant_event_defaults(table);

    // The window commands that change a window, one by one.
    grant(table, "webview", {"create_webview_window"});
    grant(table, "window", {"close", "create", "hide", "set_focus", "show", "start_dragging"});

    // The plugins' default sets. The file facility's two scope names stand in its command lists and
    // so become keys, though no command answers to them.
    grant(table, "dialog", {"message", "save", "open"});
    grant(table, "fs", {"mkdir", "scope-app-index", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "exists", "scope-app-recursive"});
    grant(table, "updater", {"check", "download", "download_and_install", "install"});

    grant(table, "fs", {"write_text_file"}, write_text_file_scope);
    grant(table, "fs", {"read_text_file"}, read_text_file_scope);
    grant(table, "process", {"restart"});
    grant(table, "shell", {"open"});

    table.scopes_by_id.emplace(write_text_file_scope, text_file_scope());
    table.scopes_by_id.emplace(read_text_file_scope, text_file_scope());
    table.scopes_by_facility.emplace("fs", PermissionScope{});
    table.checks_app_commands = false;
    return table;
}

// FIXME: the named permissions and default sets of each facility; the decisions use only the
// resolved table above.
ManifestMap permission_manifests() { return {}; }

}  // namespace orvane::context
