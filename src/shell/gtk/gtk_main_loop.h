// Hands closures to the GTK main loop from any thread.
#pragma once
#include <functional>

namespace orvane::shell {

// Any thread; never waits. `task` runs on the thread that runs the default GLib main context (the
// UI thread). A task still queued when the loop is never run again is destroyed unrun.
void post_to_gtk_loop(std::function<void()> task);

}  // namespace orvane::shell
