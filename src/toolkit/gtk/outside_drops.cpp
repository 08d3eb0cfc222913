#include "toolkit/gtk/outside_drops.h"

namespace qf::gtk {

namespace {

constexpr char const* uri_list_target = "text/uri-list";

bool carries_outside_files(GdkDragContext* context)
{
    if (gtk_drag_get_source_widget(context))
        return false;
    GdkAtom const uri_list = gdk_atom_intern_static_string(uri_list_target);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list)
            return true;
    }
    return false;
}

} // namespace

void refuse_outside_drops(GtkWidget* widget)
{
    g_signal_connect(widget, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
            if (!carries_outside_files(context))
                return FALSE;
            gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
            return TRUE;
        }),
        nullptr);
    g_signal_connect(widget, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
            if (!carries_outside_files(context))
                return FALSE;
            gtk_drag_finish(context, FALSE, FALSE, time);
            return TRUE;
        }),
        nullptr);
    // The page never saw such a drag enter.
    g_signal_connect(widget, "drag-leave", G_CALLBACK(+[](GtkWidget* self, GdkDragContext* context, guint, gpointer) {
        if (carries_outside_files(context))
            g_signal_stop_emission_by_name(self, "drag-leave");
    }),
        nullptr);
}

} // namespace qf::gtk
