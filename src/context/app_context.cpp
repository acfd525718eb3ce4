/*
 * Builds the shell's context in one pass, returning a configuration error before anything else is
 * made.
 */
#include "context/app_context.h"

namespace orvane::context {

Result<AppContext> build_app_context()
{
    auto config = TRY(build_app_config());
    PermissionAuthority authority(permission_manifests(), resolved_permissions());
    // Must run before config is moved from below.
    auto assets = AssetTable::embedded(config.content_security_policy);
    return AppContext{std::move(config), std::move(assets), default_window_icon(), std::move(authority)};
}

}  // namespace orvane::context
