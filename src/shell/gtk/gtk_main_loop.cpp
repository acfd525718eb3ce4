#include "shell/gtk/gtk_main_loop.h"

#include <glib.h>

namespace orvane::shell {

void post_to_gtk_loop(std::function<void()> task)
{
    auto* heap_task = new std::function<void()>(std::move(task));
    // g_idle_add_full is thread-safe and wakes the loop; the destroy notify frees the task once it ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvane::shell
