#pragma once

// Strings the Linux backend shows or sends at its boundaries.

#include <string_view>

namespace qf::gtk {

// The dialog shown when the web content process cannot start, before the shell stops. Same
// wording as the shell's missing-runtime dialog elsewhere, naming this platform's runtime.
inline constexpr std::string_view runtime_dialog_title = "Error";
inline constexpr std::string_view runtime_dialog_first_line = "Could not find the WebKitGTK Runtime.";
inline constexpr std::string_view runtime_dialog_download_text = "Make sure it is installed or download it from ";
inline constexpr std::string_view runtime_download_address = "https://webkitgtk.org/";
inline constexpr std::string_view runtime_dialog_last_line
    = "You may have it installed on another user account, but it is not available for this one.";
// The error the set-up step stops with after the dialog.
inline constexpr std::string_view runtime_missing_error
    = "the WebKitGTK runtime is not installed or its web process cannot start";

} // namespace qf::gtk
