// Builds the application context on its own 8 MiB thread, then the shell, and runs it.
#pragma once

namespace orvane::app {

// Returns the process exit code: the code an exit request asked for, 101 when the application
// context could not be built, 1 when the shell could not start.
int run(int argc, char** argv);

}
