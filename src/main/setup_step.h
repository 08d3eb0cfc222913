#pragma once

// The set-up step: runs once when the event loop is ready, opens the main window on the splash
// page and subscribes the sign-in callback.

#include "main/services.h"
#include "toolkit/geometry.h"
#include "toolkit/platform/window_options.h"
#include "toolkit/result.h"

#include <string>
#include <string_view>

namespace qf {

class App;

inline constexpr std::string_view main_window_title = "Quillfen";
inline constexpr LogicalSize main_window_size { 1280, 840 };
inline constexpr LogicalSize main_window_min_size { 860, 560 };
// Tells the web app that it runs inside the shell; every top-level page of the main window gets it.
inline constexpr std::string_view desktop_flag_script = "window.__QUILLFEN_DESKTOP__ = true;";

// The splash page on the local asset origin: qfapp://localhost/splash.html.
[[nodiscard]] std::string splash_page_address();

// The main window as the set-up step builds it, with the given hooks.
[[nodiscard]] WindowOptions main_window_options(WindowHooks);

// Creates the main window (an error when it or its web view cannot be created), then, as its last
// action, subscribes the sign-in callback handler to the deep-link event.
[[nodiscard]] Result<void> setup_step(App&, ShellServices const&);

} // namespace qf
