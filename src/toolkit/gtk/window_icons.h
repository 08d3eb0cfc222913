#pragma once

// The application icon at every size the window carries: the freedesktop icon set of icons/hicolor,
// compiled into the module, so that docks, task switchers and 2x screens get a sharp image rather
// than the 32 by 32 default icon scaled up.

#include <gtk/gtk.h>

#include <cstddef>
#include <span>

namespace qf::gtk {

struct EmbeddedIcon {
    int side;
    unsigned char const* png;
    std::size_t size;
};

// Generated at build time (cmake/EmbedIcons.cmake), smallest first. GTK 3 keeps no icon above
// 256 pixels for a window, so the list ends there.
[[nodiscard]] std::span<EmbeddedIcon const> embedded_window_icons();

// Gives `window` the icon list: `base` (the default window icon) and the embedded sizes other than
// its own. An embedded image that does not decode is left out; `base` alone is always set.
void set_window_icons(GtkWindow* window, GdkPixbuf* base);

} // namespace qf::gtk
