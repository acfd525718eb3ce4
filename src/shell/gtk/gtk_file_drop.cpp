#include "shell/gtk/gtk_file_drop.h"

#include "core/events.h"
#include "core/json.h"

#include <string>
#include <vector>

namespace orvane::shell {

namespace {

// The drag whose drop asked for its address list; the answer finishes it.
constexpr const char* pending_key = "orvane-pending-drop";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context)
{
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list())
            return true;
    return false;
}

// The local files among the dropped addresses; other addresses are passed over.
std::vector<std::string> dropped_paths(GtkSelectionData* data)
{
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri)
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    g_strfreev(uris);
    return paths;
}

// While an address list hovers over the window the drop is offered as a copy; WebKit, which would
// refuse it for want of files, does not see the drag.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    if (!offers_uri_list(context))
        return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer)
{
    if (offers_uri_list(context))
        g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    if (!offers_uri_list(context))
        return FALSE;
    g_object_set_data(G_OBJECT(widget), pending_key, context);
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer)
{
    if (g_object_get_data(G_OBJECT(widget), pending_key) != context)
        return;   // WebKit's own request
    g_object_set_data(G_OBJECT(widget), pending_key, nullptr);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const auto paths = dropped_paths(data);
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        emit_json_event(file_drop_event, json{{"type", "drop"}, {"paths", paths}});
}

}  // namespace

void accept_file_drops(GtkWidget* view)
{
    // Connected handlers run before WebKit's own (all four signals run the class handler last).
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace orvane::shell
