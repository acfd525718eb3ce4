// The desktop window front end lives in a module of its own (liborvane-window.so, GTK and
// WebKitGTK), loaded only when the program opens a window: in browser mode none of those
// libraries is mapped.
#pragma once
#include "shell/bridge/front_end.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace orvane::shell {

// Loads the module and makes its front end: null (and a log line saying why) when the module
// cannot be loaded or no display can be opened, so the caller falls back to the browser bridge.
// The module is looked for at $ORVANE_WINDOW_MODULE, then beside the program, then in
// ../lib/orvane from it. Main thread, once.
std::unique_ptr<FrontEnd> load_window_front_end(int& argc, char**& argv);

// Where a file the program ships with the window module may be, in the order to look: the path in
// the environment variable `variable` when it is set, then `name` beside the program, then in
// ../lib/orvane from it.
std::vector<std::filesystem::path> shipped_file_candidates(const char* variable, const std::filesystem::path& name);

}  // namespace orvane::shell

// The module's one entry point, looked up by name: a front end owned by the caller, or null
// without a display.
extern "C" orvane::shell::FrontEnd* orvane_window_front_end(int* argc, char*** argv);
