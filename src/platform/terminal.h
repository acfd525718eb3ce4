// Opening a terminal window that runs a program, for tools launched for the user to work in.
#pragma once
#include "core/result.h"
#include <string>
#include <vector>

namespace orvane::platform {

// Whether there is a desktop session for a window to open in: DISPLAY or WAYLAND_DISPLAY is set
// and not empty. Any thread.
bool has_desktop_session();

// The argument vector that opens a new terminal window running `command` (program first, then
// its arguments, each passed through as one argument): the first of x-terminal-emulator,
// $TERMINAL, gnome-terminal, konsole and xterm found on PATH. Fails when `command` is empty or no
// terminal is installed. The caller starts it detached.
Result<std::vector<std::string>> terminal_command(const std::vector<std::string>& command);

}  // namespace orvane::platform
