#pragma once

// The executable's side of the Linux backend. GTK, WebKitGTK and GIO live in a module beside the
// executable (quillfen-gtk.so) that is loaded the first time one of these objects needs it: the
// platform when it connects to the display, the notifier at its first toast, the opener at its
// first request. A later process of the shell hands over and ends without loading any of them.
// make_platform (gtk_platform.h) and make_external_opener (external_open.h) keep their names.

#include "toolkit/platform/notifier.h"

#include <memory>

namespace qf::gtk {

[[nodiscard]] std::unique_ptr<Notifier> make_notifier();

} // namespace qf::gtk
