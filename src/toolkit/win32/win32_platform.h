#pragma once

// The Windows event loop: a Win32 message loop on the main thread, with work posted from other
// threads through a message-only window. Whether a WebView2 runtime is installed is asked when the
// loop is created; without one, the first window shows the missing-runtime dialog and fails.
// With one, each window is a Win32 window filled by a WebView2 host, whose creation goes on in the
// runtime's completions; a failure there ends in the options' web_runtime_failed, then the loop
// ends.

#include "toolkit/platform/platform.h"

#include <memory>

namespace qf::win32 {

[[nodiscard]] std::unique_ptr<Platform> make_win32_platform(PlatformOptions);

} // namespace qf::win32
