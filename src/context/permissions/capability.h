// A capability: the permissions granted to a set of windows, and how it resolves against the
// facilities' permission definitions into the command table that the shell checks calls against.
#pragma once
#include "context/permissions.h"
#include "core/result.h"

namespace orvane::context {

// One permission of a capability, named "FACILITY:IDENTIFIER" ("core:default",
// "core:window:allow-close", "fs:allow-write-text-file"), optionally with a scope of its own.
struct GrantedPermission {
    std::string name;
    std::optional<PermissionScope> scope;
};

struct Capability {
    std::vector<std::string> windows;   // label globs of the windows it applies to
    std::vector<std::string> webviews;  // label globs of webviews
    std::vector<GrantedPermission> permissions;
};

// The program's one capability: the windows "main" and "skill-overlay", local pages only.
Capability program_capability();

// The table that `capability` yields with `manifests`: a permission set or default set is expanded
// member by member (a member without a facility prefix is of the same facility), and every
// permission it reaches grants or denies its commands under "plugin:{facility}|{command}" (a core
// facility without its "core:" prefix), in the capability's order. A granted permission with a
// scope gives its grants the next scope id, from 1. Scope entries of the definitions themselves go
// to their facility's global scope, which each facility with scope definitions has, even empty.
// Fails with the name of a permission or set that no definition holds, or of a set that contains
// itself.
Result<ResolvedPermissions> resolve_capability(const ManifestMap& manifests, const Capability& capability);

}  // namespace orvane::context
