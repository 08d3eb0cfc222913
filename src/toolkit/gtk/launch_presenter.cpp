#include "toolkit/gtk/launch_presenter.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qf::gtk {

void present_for_launch(GtkWindow* window, LaunchActivation const& activation)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GTK 3 activates through xdg-activation with the display's startup notification id, which
        // it uses once, at the next present. A launcher of a Wayland session may also give its
        // token as the startup id.
        auto const& token = activation.activation_token.empty() ? activation.startup_id : activation.activation_token;
        if (!token.empty())
            gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        gtk_window_present(window);
        return;
    }
    auto const time = startup_id_timestamp(activation.startup_id);
    if (!activation.startup_id.empty()) {
        // Sets _NET_STARTUP_ID and the user time on the window, and, the window being mapped, sends
        // the startup notification's "remove" message.
        gtk_window_set_startup_id(window, activation.startup_id.c_str());
    }
    if (time && GDK_IS_X11_DISPLAY(display))
        gtk_window_present_with_time(window, *time);
    else
        gtk_window_present(window);
}

} // namespace qf::gtk
