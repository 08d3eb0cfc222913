#pragma once

// The process's set-up with the system, made on the main thread before anything else of the shell.

#include "toolkit/result.h"

#include <string_view>

namespace qf::win32 {

// Joins the calling thread to a single-threaded COM apartment (CoInitializeEx with
// COINIT_APARTMENTTHREADED). The WebView2 runtime creates its environment only on such a thread,
// and its completions, like the shell's windows, need the message loop that such a thread runs.
// An error names the result when the thread is in another apartment already.
[[nodiscard]] Result<void> enter_single_threaded_apartment();

// Gives the process its explicit application user model id. The taskbar then groups and pins its
// windows with the Start-menu shortcut of that id, its toasts are sent under it, and the web view's
// root window takes it rather than one of its own.
[[nodiscard]] Result<void> set_application_user_model_id(std::string_view id);

} // namespace qf::win32
