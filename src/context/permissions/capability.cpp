/*
 * Turns a capability's list of permission names into the command table by a recursive walk through
 * the manifests. Each granted name goes to grant(), which either applies one definition or hands a
 * set to expand(), and that calls grant() again for the members. The whole walk shares one table
 * and one stack of open sets. The scope id picked for a granted permission travels unchanged to
 * every grant made under it.
 */
#include "context/permissions/capability.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvane::context {

namespace {

// Good for one run: run() moves the table out at its end. The manifests and the capability are
// held by reference, so both must outlive it.
class Resolver {
public:
    Resolver(const ManifestMap& manifests, const Capability& capability) : m_manifests(manifests), m_capability(capability) {}

    Result<ResolvedPermissions> run()
    {
        std::uint64_t next_scope = 1;
        for (const auto& permission : m_capability.permissions) {
            std::optional<std::uint64_t> scope_ref;
            // A permission without a scope uses up no id: with scopes on the first and third of
            // three permissions, the ids are 1 and 2.
            if (permission.scope) {
                scope_ref = next_scope++;
                m_table.scopes_by_id.emplace(*scope_ref, *permission.scope);
            }
            TRY(grant(permission.name, scope_ref));
        }
        // Gives an empty global scope to facilities whose scope definitions were not reached;
        // try_emplace leaves alone the entries that apply() has already gathered.
        for (const auto& [identifier, manifest] : m_manifests)
            if (std::ranges::any_of(manifest.permissions, [](const auto& entry) {
                    return entry.second.scope_allowed || entry.second.scope_denied;
                }))
                m_table.scopes_by_facility.try_emplace(facility_name(identifier));
        m_table.checks_app_commands = false;  // the program's own commands are no facility's
        return std::move(m_table);
    }

private:
    // "core:window" → "window"; a plugin's name is its identifier.
    static std::string facility_name(std::string_view identifier)
    {
        return std::string(identifier.starts_with("core:") ? identifier.substr(5) : identifier);
    }

    // `name` is "FACILITY:IDENTIFIER"; the facility may hold a colon itself ("core:window:default").
    Result<> grant(const std::string& name, std::optional<std::uint64_t> scope_ref)
    {
        // The last colon splits the name: "core:window:default" gives the facility "core:window"
        // and the local name "default". A name without a colon fails as unknown.
        const auto colon = name.rfind(':');
        const auto manifest = colon == std::string::npos ? m_manifests.end() : m_manifests.find(name.substr(0, colon));
        if (manifest == m_manifests.end())
            return fail(fmt::format("unknown permission {}", name));
        // The stack holds just the sets on the current path, so a set reached by two separate
        // branches is expanded twice and its grants are repeated.
        if (std::ranges::find(m_expanding, name) != m_expanding.end())
            return fail(fmt::format("permission set {} contains itself", name));
        const std::string_view facility = manifest->first;
        const std::string local = name.substr(colon + 1);

        const auto& definitions = manifest->second;
        if (local == "default" && definitions.default_set)
            return expand(name, facility, *definitions.default_set, scope_ref);
        if (const auto found = definitions.permissions.find(local); found != definitions.permissions.end()) {
            apply(facility, found->second, scope_ref);
            return {};
        }
        if (const auto found = definitions.permission_sets.find(local); found != definitions.permission_sets.end())
            return expand(name, facility, found->second, scope_ref);
        return fail(fmt::format("unknown permission {}", name));
    }

    // A member without a facility prefix is of the set's own facility.
    Result<> expand(const std::string& name, std::string_view facility, const PermissionSet& set,
                    std::optional<std::uint64_t> scope_ref)
    {
        m_expanding.push_back(name);
        for (const auto& member : set.members)
            TRY(grant(member.find(':') == std::string::npos ? fmt::format("{}:{}", facility, member) : member, scope_ref));
        m_expanding.pop_back();
        return {};
    }

    void apply(std::string_view facility, const PermissionDefinition& definition, std::optional<std::uint64_t> scope_ref)
    {
        const std::string name = facility_name(facility);
        // Appending keeps each way a command was reached, so one command can have an unscoped
        // grant beside a scoped one.
        const auto add = [&](auto& map, const std::vector<std::string>& commands) {
            for (const auto& command : commands)
                map[fmt::format("plugin:{}|{}", name, command)].push_back(
                    CommandGrant{OriginKind::Local, {}, m_capability.windows, m_capability.webviews, scope_ref});
        };
        add(m_table.allowed, definition.allowed_commands);
        add(m_table.denied, definition.denied_commands);
        if (definition.scope_allowed || definition.scope_denied) {
            // The definition's own entries go to the scope shared by the whole facility, not to
            // `scope_ref`, so they are not tied to this definition's commands.
            auto& global = m_table.scopes_by_facility[name];
            if (definition.scope_allowed)
                std::ranges::copy(*definition.scope_allowed, std::back_inserter(global.allowed_entries));
            if (definition.scope_denied)
                std::ranges::copy(*definition.scope_denied, std::back_inserter(global.denied_entries));
        }
    }

    const ManifestMap& m_manifests;
    const Capability& m_capability;
    ResolvedPermissions m_table;
    std::vector<std::string> m_expanding;  // the sets being expanded, to refuse a cycle
};

}  // namespace

Result<ResolvedPermissions> resolve_capability(const ManifestMap& manifests, const Capability& capability)
{
    return Resolver(manifests, capability).run();
}

}  // namespace orvane::context
