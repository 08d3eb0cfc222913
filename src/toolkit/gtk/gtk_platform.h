#pragma once

// The GTK platform: the event loop, main-thread dispatch and WebKitGTK windows. This header
// includes no GTK, GLib or WebKit header; the backend's own headers do, and only its sources
// include them.

#include "toolkit/platform/platform.h"

#include <memory>

namespace qf::gtk {

// Main thread, before anything else touches GTK. Connecting to the display waits for init().
[[nodiscard]] std::unique_ptr<Platform> make_gtk_platform(PlatformOptions);

} // namespace qf::gtk
