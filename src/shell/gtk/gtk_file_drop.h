// Files dropped onto a window from another program. WebKitGTK hands such a drop to the page as a
// link without files, so the window takes drops that carry a list of addresses over: the paths of
// the local files among them go to the pages as the event "orvane://drag-drop"
// {"type": "drop", "paths": […]}, the window's own drop event. Other drops (text) stay WebKit's.
#pragma once
#include <gtk/gtk.h>

namespace orvane::shell {

inline constexpr const char* file_drop_event = "orvane://drag-drop";

// Connects the handlers to the web view `view`. UI thread.
void accept_file_drops(GtkWidget* view);

}  // namespace orvane::shell
