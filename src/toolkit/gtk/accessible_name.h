#pragma once

// The name screen readers give the application. GTK 3 names its accessible root after the
// process's name, which here is the identifier, because the window class and the Wayland app id
// must match the desktop entry; so the root is renamed on its own.

#include <string>

namespace qf::gtk {

// Main thread, after GTK is initialised. Also the application name GLib reports. Empty: nothing
// changes.
void set_accessible_application_name(std::string const& name);

} // namespace qf::gtk
