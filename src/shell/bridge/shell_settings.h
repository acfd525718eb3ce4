// What the shell takes from the application context: identity, the main window, the call decision
// over the permission table, the embedded pages and the updater's address.
#pragma once
#include "shell/bridge/shell.h"

namespace orvane::context {
struct AppContext;
}

namespace orvane::shell {

// The settings of a shell over `context`, which must outlive the shell (the decisions point into
// its permission table). Any thread.
ShellSettings shell_settings_from(const context::AppContext& context);

// The record of the configured main window.
WindowSpec main_window_spec(const context::AppContext& context);

}  // namespace orvane::shell
