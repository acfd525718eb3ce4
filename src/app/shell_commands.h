// The bodies of the application's own commands: its version, ending the program, opening an address
// with the system, and asking the pages to open a preview tab.
#pragma once
#include "commands/context.h"
#include "core/json_fwd.h"
#include "core/result.h"

namespace orvane::commands {

// The running program's version text ("0.2.1").
Result<ordered_json> get_app_version(Context& context, const json& args);

// Requests the exit with code 0 and answers null; the answer may never reach the page.
Result<ordered_json> exit_app(Context& context, const json& args);

// Hands `url` to the system's opener when it is an http, https or mailto address; anything else
// is refused with "只能打开 http、https 或 mailto 地址". Answers null, or the opener's error text.
Result<ordered_json> open_url(Context& context, const json& args);

// Emits "open-preview-tab" to every window with `url` (a string, or null) as payload; answers null.
Result<ordered_json> open_preview_tab(Context& context, const json& args);

}  // namespace orvane::commands
