#pragma once

// Whether a WebView2 runtime is there for this user, asked of the SDK's loader (WebView2Loader.dll
// beside the executable) before the first web view is created.

#include "toolkit/result.h"

#include <string>

namespace qf::win32 {

// The version of the evergreen runtime (or of the fixed one that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// names) that a web view would use, as UTF-8. An error when none is installed or the loader fails.
// Any thread.
[[nodiscard]] Result<std::string> installed_runtime_version();

} // namespace qf::win32
