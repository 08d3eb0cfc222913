#pragma once

// The Linux backend as the composition root sees it: the GTK module's platform, notifier and
// external opener (loaded at first use), the freedesktop base folders, the single-instance
// channel and the scheme registration through desktop entries.

#include "toolkit/platform/backend.h"

namespace qf {

// Main thread, before anything else touches GTK. Fills every member of the record; the scheme
// registrar is null when this executable's path or the user's folders are unknown. The platform
// options' folder resolver is set to the backend's own.
[[nodiscard]] Backend make_linux_backend(BackendOptions);

} // namespace qf
