// The start-up steps that run once, on the main thread, after the shell is built and before its
// loop runs: the one-time webview cache wipe, the URL scheme, the pending install link, the
// database and the settings written at every start, the state the commands receive, the MCP rows
// whose process ended with the last run, the job scheduler, logging, the tray and the local gateway.
#pragma once
#include "commands/context.h"
#include "context/window_icon.h"
#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::shell {
class Shell;
}

namespace orvane::app {

// What a write killed half-way left in `folder` (the program's data folder): every regular file of
// this user named "*.tmp" (the temporary siblings of its atomic writes) or "install_secret.XXXXXX"
// (the draft of the install's secret). For start-up, before anything writes there.
void sweep_interrupted_writes(const std::filesystem::path& folder);

// What a killed atomic write left beside the program's files: the temporary siblings of the URL
// handler's entry and of an npm skill's ".npm" note. Only regular files of this user go. For
// start-up.
void sweep_temporary_siblings();
// The same outside the program's folders: the temporary siblings of the managed tools' memory files
// and of Grok Build's programs, and an update package left under its ".part" name in the downloads
// folder. Start-up runs it as a task, as these may lie on a mount that does not answer.
void sweep_temporary_siblings_outside();

// The webview data folders of `folder` (the local application data folder) removed once: while the
// marker ".webview_cache_cleared" is missing, each of "EBWebView", "Cache", "Code Cache",
// "GPUCache" and "WebKit" that exists is removed with its contents, then the marker is written.
// Every failure is ignored; a missing `folder` is not created, so the wipe runs again next start.
void wipe_webview_cache_once(const std::filesystem::path& folder);

// Runs the steps in their order, filling `context` with the database, the gateway state and the MCP
// registry. Fails, leaving what earlier steps did, when the database cannot be opened or migrated
// (before any setting is written), when logging cannot be set up or the tray cannot be built; the
// caller then ends start-up. Background work it starts (the link's installation, loading the jobs,
// the gateway) is not waited for. Main thread, once, before `shell` runs.
Result<> setup_app(shell::Shell& shell, commands::Context& context, const context::IconImage& tray_icon,
                   std::optional<std::string> pending_install_link);

}  // namespace orvane::app
