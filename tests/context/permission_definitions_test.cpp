/*
 * Checks the permission tables and how a capability is resolved against them. The manifests hold
 * each facility's permissions, sets and default set; resolve_capability() expands the names a
 * capability lists into command grants keyed plugin:facility|command, plus numbered and
 * per-facility scopes. One group of tests compares the result for the program's capability with a
 * table written out by hand, then tries sets, scopes and bad names. The other checks the manifests
 * directly: counts and a naming rule first, then the entries that depart from the rule.
 */
#include "context/permissions.h"
#include "context/permissions/capability.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>

namespace orvane::context {
namespace {

const ManifestMap& manifests()
{
    static const ManifestMap map = permission_manifests();
    return map;
}

// Reduces scope entries to their paths, so that lists can be compared as plain strings. An entry
// that is not a map with exactly one key fails the calling test but still yields a value, "?" when
// there is no path, so the comparison goes on.
std::vector<std::string> paths(const std::vector<ScopeValue>& entries)
{
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        const auto* map = std::get_if<ScopeValue::Map>(&entry.value);
        EXPECT_TRUE(map && map->size() == 1);
        out.push_back(entry.text_at("path") ? *entry.text_at("path") : "?");
    }
    return out;
}

// The table the program has always shipped, written out key by key.
ResolvedPermissions shipped_table()
{
    ResolvedPermissions table;
    // Adds one grant per command to the list under its key: ("fs", {"read_text_file"}, 2) appends
    // to plugin:fs|read_text_file. Grants are later compared by position, so calls that share a
    // key must keep their order.
    const auto grant = [&](std::string_view facility, std::initializer_list<std::string_view> commands,
                           std::optional<std::uint64_t> scope = std::nullopt) {
        for (auto command : commands)
            table.allowed[fmt::format("plugin:{}|{}", facility, command)].push_back(
                CommandGrant{OriginKind::Local, {}, {"main", "skill-overlay"}, {}, scope});
    };
    const auto events = [&] { grant("event", {"listen", "unlisten", "emit", "emit_to"}); };
    grant("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
    events();
    // Keys leave out the core: prefix that these facilities have in the manifests.
    grant("window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                     "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                     "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                     "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                     "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                     "internal_toggle_maximize", "collect_garbage"});
    grant("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    grant("app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
                  "supports_multiple_windows"});
    grant("image", {"new", "from_bytes", "from_path", "rgba", "size"});
    grant("resources", {"close"});
    grant("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                   "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                   "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                   "is_checked", "set_checked", "set_icon"});
    grant("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                   "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"});
    events();
    grant("webview", {"create_webview_window"});
    grant("window", {"close", "create", "hide", "set_focus", "show", "start_dragging"});
    grant("dialog", {"message", "save", "open"});
    // The two names starting with scope-app- are listed as commands because the manifests put them
    // in allowed_commands, so they get keys like any other.
    grant("fs", {"mkdir", "scope-app-index", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                 "read_text_file_lines_next", "exists", "scope-app-recursive"});
    grant("updater", {"check", "download", "download_and_install", "install"});
    // write_text_file has this one grant, tied to scope 1. read_text_file already has a grant
    // without a scope from the call above, so its list becomes two: no scope, then scope 2.
    grant("fs", {"write_text_file"}, 1);
    grant("fs", {"read_text_file"}, 2);
    grant("process", {"restart"});
    grant("shell", {"open"});
    // Scopes 1 and 2 hold the same four patterns but stay separate, since each grant refers to its
    // scope by number.
    for (std::uint64_t id : {1, 2})
        for (const char* pattern : {"$HOME/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$APPDATA/**"})
            table.scopes_by_id[id].allowed_entries.emplace_back().value.emplace<ScopeValue::Map>()["path"].value = std::string(pattern);
    // The subscript alone creates the entry, so fs is present with an empty scope.
    table.scopes_by_facility["fs"];
    return table;
}

// Compares two grant tables, keys first. Both maps are sorted, so equal key lists mean equal key
// sets, and past that assertion got.at(key) cannot throw. The size assertion likewise protects the
// indexing into resolved. A failed assertion leaves only this helper; the calling test carries on.
void expect_same_grants(const std::map<std::string, std::vector<CommandGrant>, std::less<>>& got,
                        const std::map<std::string, std::vector<CommandGrant>, std::less<>>& want)
{
    std::vector<std::string> got_keys, want_keys;
    for (const auto& [key, grants] : got)
        got_keys.push_back(key);
    for (const auto& [key, grants] : want)
        want_keys.push_back(key);
    ASSERT_EQ(got_keys, want_keys);
    for (const auto& [key, grants] : want) {
        const auto& resolved = got.at(key);
        ASSERT_EQ(resolved.size(), grants.size()) << key;
        for (std::size_t i = 0; i < grants.size(); ++i) {
            EXPECT_EQ(resolved[i].origin_kind, grants[i].origin_kind) << key;
            EXPECT_EQ(resolved[i].remote_url_pattern, grants[i].remote_url_pattern) << key;
            EXPECT_EQ(resolved[i].window_patterns, grants[i].window_patterns) << key;
            EXPECT_EQ(resolved[i].webview_patterns, grants[i].webview_patterns) << key;
            EXPECT_EQ(resolved[i].scope_ref, grants[i].scope_ref) << key << " grant " << i;
        }
    }
}

TEST(PermissionResolution, TheProgramsCapabilityYieldsTheShippedTable)
{
    const auto resolved = resolve_capability(manifests(), program_capability());
    ASSERT_TRUE(resolved) << resolved.error().text;
    const auto want = shipped_table();
    // Guards the hand-written table itself. Keys are counted, not grants: the second events() call
    // and the second read_text_file grant add no keys, so 124 grants give 119.
    ASSERT_EQ(want.allowed.size(), 119u);
    expect_same_grants(resolved->allowed, want.allowed);
    EXPECT_TRUE(resolved->denied.empty());
    EXPECT_FALSE(resolved->checks_app_commands);

    ASSERT_EQ(resolved->scopes_by_id.size(), 2u);
    for (const auto& [id, scope] : want.scopes_by_id) {
        EXPECT_EQ(paths(resolved->scopes_by_id.at(id).allowed_entries), paths(scope.allowed_entries)) << id;
        EXPECT_TRUE(resolved->scopes_by_id.at(id).denied_entries.empty());
    }
    ASSERT_EQ(resolved->scopes_by_facility.size(), 1u);
    EXPECT_TRUE(resolved->scopes_by_facility.at("fs").allowed_entries.empty());
    EXPECT_TRUE(resolved->scopes_by_facility.at("fs").denied_entries.empty());
}

TEST(PermissionResolution, SetsExpandScopesNumberAndBadNamesFail)
{
    // A folder set grants its group's commands and puts its scope permission's entries in the
    // facility's global scope; a granted scope of its own numbers the grants.
    Capability capability{{"w"}, {}, {{"fs:allow-appdata-read-recursive", std::nullopt}}};
    // A scope given along with a permission gets a number of its own. The fs permission comes
    // without one, so this is the first, and the deny grant refers to scope 1.
    PermissionScope own;
    own.denied_entries.push_back(ScopeValue{std::string("x")});
    capability.permissions.push_back({"core:window:deny-close", own});
    auto table = resolve_capability(manifests(), capability).value();
    EXPECT_EQ(table.allowed.size(), 14u);  // read-all
    EXPECT_EQ(paths(table.scopes_by_facility.at("fs").allowed_entries),
              (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
    ASSERT_EQ(table.denied.at("plugin:window|close").size(), 1u);
    EXPECT_EQ(table.denied.at("plugin:window|close")[0].scope_ref, 1u);
    EXPECT_EQ(table.denied.at("plugin:window|close")[0].window_patterns, std::vector<std::string>{"w"});

    // One name for each way to fail: no such permission in a known facility, no such facility, no
    // colon at all, and nothing after the last colon. The error repeats the name as given.
    for (const char* bad : {"fs:allow-nothing", "nofacility:default", "default", "core:window:"}) {
        const auto failed = resolve_capability(manifests(), Capability{{"w"}, {}, {{bad, std::nullopt}}});
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().text, fmt::format("unknown permission {}", bad));
    }
    ManifestMap looping;
    // a reaches b by its bare name and b returns to a as x:a, so the loop must be noticed
    // whichever way a member is written. Without that check the expansion would never end.
    looping["x"].permission_sets["a"] = PermissionSet{"a", "", {"b"}};
    looping["x"].permission_sets["b"] = PermissionSet{"b", "", {"x:a"}};
    EXPECT_EQ(resolve_capability(looping, Capability{{"w"}, {}, {{"x:a", std::nullopt}}}).error().text,
              "permission set x:a contains itself");
}

// Expected sizes for one facility. scope_entries is the sum of allowed scope entries over its
// permissions, not the number of permissions that have a scope.
struct FacilitySize {
    const char* facility;
    std::size_t permissions, sets, default_members, scope_entries;
};

TEST(PermissionDefinitions, EveryFacilityHasItsCountsAndTheRuleHolds)
{
    // Listed in the order the map iterates, because the names are compared as a sequence; a new
    // facility needs its row in that place.
    const FacilitySize sizes[] = {
        {"core", 0, 0, 9, 0},           {"core:app", 30, 0, 8, 0},     {"core:event", 8, 0, 4, 0},
        {"core:image", 10, 0, 5, 0},    {"core:menu", 44, 0, 22, 0},   {"core:path", 16, 0, 8, 0},
        {"core:resources", 2, 0, 1, 0}, {"core:tray", 24, 0, 12, 0},   {"core:webview", 36, 0, 4, 0},
        {"core:window", 158, 0, 29, 0}, {"dialog", 10, 0, 3, 0},       {"fs", 140, 151, 3, 145},
        {"log", 2, 0, 1, 0},            {"process", 4, 0, 2, 0},       {"shell", 10, 0, 1, 0},
        {"updater", 8, 0, 4, 0},
    };
    std::vector<std::string> order;
    for (const auto& [identifier, manifest] : manifests())
        order.push_back(identifier);
    std::vector<std::string> want;
    for (const auto& size : sizes)
        want.emplace_back(size.facility);
    EXPECT_EQ(order, want);

    for (const auto& size : sizes) {
        SCOPED_TRACE(size.facility);
        const auto& manifest = manifests().at(size.facility);
        EXPECT_EQ(manifest.permissions.size(), size.permissions);
        EXPECT_EQ(manifest.permission_sets.size(), size.sets);
        ASSERT_TRUE(manifest.default_set);
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_EQ(manifest.default_set->members.size(), size.default_members);
        EXPECT_FALSE(manifest.scope_schema);
        std::size_t scope_entries = 0;
        for (const auto& [identifier, definition] : manifest.permissions) {
            EXPECT_EQ(definition.identifier, identifier);
            EXPECT_FALSE(definition.version || definition.description || definition.scope_denied || definition.platforms)
                << identifier;
            scope_entries += definition.scope_allowed ? definition.scope_allowed->size() : 0;
            // The rule: an allow- or deny- permission names its command with "-" for "_".
            for (const auto& [prefix, commands] : {std::pair{"allow-", &definition.allowed_commands},
                                                   std::pair{"deny-", &definition.denied_commands}})
                if (identifier.starts_with(prefix) && !commands->empty() && size.sets == 0 &&
                    std::string_view(size.facility) != "dialog") {
                    // allow-set-as-windows-menu-for-nsapp loses its 6-character prefix and becomes
                    // set_as_windows_menu_for_nsapp. The condition above leaves out fs, the one
                    // facility with sets, and dialog, whose permission names do not all match
                    // their command; the next test covers both.
                    std::string command = identifier.substr(std::string_view(prefix).size());
                    std::ranges::replace(command, '-', '_');
                    EXPECT_EQ(*commands, std::vector<std::string>{command});
                }
        }
        EXPECT_EQ(scope_entries, size.scope_entries);
        for (const auto& [identifier, set] : manifest.permission_sets) {
            EXPECT_EQ(set.identifier, identifier);
            for (const auto& member : set.members)
                EXPECT_TRUE(manifest.permissions.contains(member) || manifest.permission_sets.contains(member)) << member;
        }
        // Every member of a default set is a permission or set of its own facility ("core" names the others').
        for (const auto& member : manifest.default_set->members) {
            // The last colon is the divider, as facility names can contain one themselves:
            // core:path:default splits into core:path and default. Splitting at the first colon
            // would give core, the wrong owner.
            const auto colon = member.rfind(':');
            const auto& owner = colon == std::string::npos ? manifest : manifests().at(member.substr(0, colon));
            // default is accepted without a lookup because that set is kept in default_set, apart
            // from the named sets.
            const auto local = colon == std::string::npos ? member : member.substr(colon + 1);
            EXPECT_TRUE(owner.permissions.contains(local) || owner.permission_sets.contains(local) || local == "default")
                << member;
        }
    }
}

TEST(PermissionDefinitions, TheExceptionsToTheRule)
{
    const auto& fs = manifests().at("fs");
    // Allowing and denying are not mirror images: allow-write-file also covers open and write,
    // while deny-write-file blocks write_file alone.
    EXPECT_EQ(fs.permissions.at("allow-write-file").allowed_commands, (std::vector<std::string>{"write_file", "open", "write"}));
    EXPECT_EQ(fs.permissions.at("deny-write-file").denied_commands, std::vector<std::string>{"write_file"});
    EXPECT_EQ(fs.permissions.at("allow-read-text-file-lines").allowed_commands,
              (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
    // scope-app-index is also the name of a permission, checked further down, but here it is an
    // entry in the command list. As such it brings no paths, which the missing scope_allowed
    // confirms.
    EXPECT_EQ(fs.permissions.at("create-app-specific-dirs").allowed_commands,
              (std::vector<std::string>{"mkdir", "scope-app-index"}));
    EXPECT_FALSE(fs.permissions.at("create-app-specific-dirs").scope_allowed);
    EXPECT_EQ(fs.permissions.at("read-app-specific-dirs-recursive").allowed_commands.back(), "scope-app-recursive");
    EXPECT_TRUE(fs.permissions.at("scope").allowed_commands.empty());
    EXPECT_FALSE(fs.permissions.at("scope").scope_allowed);

    EXPECT_EQ(paths(*fs.permissions.at("scope-app").scope_allowed),
              (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                        "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
    EXPECT_EQ(paths(*fs.permissions.at("scope-app-index").scope_allowed),
              (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    EXPECT_EQ(paths(*fs.permissions.at("scope-home-recursive").scope_allowed), (std::vector<std::string>{"$HOME", "$HOME/**"}));
    EXPECT_EQ(paths(*fs.permissions.at("scope-exe-index").scope_allowed), std::vector<std::string>{"$EXE"});
    EXPECT_EQ(fs.permission_sets.at("allow-appdata-read-recursive").members,
              (std::vector<std::string>{"read-all", "scope-appdata-recursive"}));
    EXPECT_EQ(fs.permission_sets.at("allow-app-meta").members, (std::vector<std::string>{"read-meta", "scope-app-index"}));
    EXPECT_EQ(fs.permission_sets.at("deny-default").members,
              (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
    // deny-default is itself a set, so expanding the fs default means following nested sets.
    EXPECT_EQ(fs.default_set->members,
              (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));

    const auto& dialog = manifests().at("dialog");
    // All three names stand for the one command message, so denying any of them denies the command
    // that the other two allow.
    for (const char* kind : {"ask", "confirm", "message"}) {
        EXPECT_EQ(dialog.permissions.at(std::string("allow-") + kind).allowed_commands, std::vector<std::string>{"message"});
        EXPECT_EQ(dialog.permissions.at(std::string("deny-") + kind).denied_commands, std::vector<std::string>{"message"});
    }
    EXPECT_EQ(manifests().at("updater").default_set->members,
              (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
    EXPECT_EQ(manifests().at("core:menu").permissions.at("allow-set-as-windows-menu-for-nsapp").allowed_commands,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    // core has no permissions or sets of its own, so what it grants comes from the other
    // facilities its default set names, starting with core:path.
    EXPECT_EQ(manifests().at("core").default_set->members.front(), "core:path:default");
    EXPECT_TRUE(manifests().at("core").permissions.empty());
    for (const char* facility : {"core:image", "core:menu", "core:tray"})
        EXPECT_TRUE(manifests().at(facility).permissions.contains("allow-new")) << facility;
}

}  // namespace
}  // namespace orvane::context
