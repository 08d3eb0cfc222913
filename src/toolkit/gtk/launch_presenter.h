#pragma once

// Presents a window as the end of a launch that the desktop tracks: under X11 with the launch's
// startup notification id (the window gets it as _NET_STARTUP_ID, the launcher's busy cursor ends,
// and the raise carries the launch's time), under Wayland with its activation token
// (xdg-activation).

#include "toolkit/launch_activation.h"

typedef struct _GtkWindow GtkWindow;

namespace qf::gtk {

// Main thread, a visible window.
void present_for_launch(GtkWindow*, LaunchActivation const&);

} // namespace qf::gtk
