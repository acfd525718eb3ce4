// The application context the shell is built with: the configuration, the embedded pages, the
// default window icon and the permission authority. Built once before the shell runs (on the
// start-up thread with the 8 MiB stack); read-only afterwards, so any thread may read it.
#pragma once
#include "context/app_config.h"
#include "context/assets.h"
#include "context/permissions.h"
#include "context/window_icon.h"
#include "core/result.h"

namespace orvane::context {

struct AppContext {
    AppConfig config;
    AssetTable assets;
    IconImage default_window_icon;
    PermissionAuthority authority;
};

// Builds the configuration, then the permission authority, the asset table (the policy as its
// header) and the icon. Fails only when the configuration does not parse; the caller then ends the
// program (exit status 101).
Result<AppContext> build_app_context();

}  // namespace orvane::context
