#include "shell/gtk/gtk_main_loop.h"

#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace orvane::shell {

namespace {

// GLib's main-context lock orders a posted task before its run, but that lock is a futex which
// ThreadSanitizer cannot see. These two state the same order to it; other builds have nothing here.
void hand_over(void* task)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(task);
#else
    (void)task;
#endif
}

void take_over(void* task)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(task);
#else
    (void)task;
#endif
}

}  // namespace

void post_to_gtk_loop(std::function<void()> task)
{
    auto* heap_task = new std::function<void()>(std::move(task));
    hand_over(heap_task);
    // g_idle_add_full is thread-safe and wakes the loop; the destroy notify frees the task once it ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            take_over(data);
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap_task,
        [](gpointer data) {
            take_over(data);  // also when the source goes without having run
            delete static_cast<std::function<void()>*>(data);
        });
}

}  // namespace orvane::shell
