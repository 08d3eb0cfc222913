#pragma once

// The Windows backend as the composition root sees it: the Win32 event loop with WebView2 windows,
// the known folders, the named mutex with its hand-off window, the registry's scheme registration,
// the shell's open calls and WinRT toasts.

#include "toolkit/platform/backend.h"

namespace qf::win32 {

// Main thread, before any window exists. Fills every member of the record; the scheme registrar
// is null when this executable's path is unknown. The platform options' folder resolver is set to
// the backend's own.
[[nodiscard]] Backend make_windows_backend(BackendOptions);

} // namespace qf::win32
