#pragma once

// Strings the Windows backend shows or passes at its boundaries.

#include <string_view>

namespace qf::win32 {

// The dialog shown when no WebView2 runtime is installed, before the shell stops.
inline constexpr std::wstring_view runtime_dialog_title = L"Error";
inline constexpr std::wstring_view runtime_dialog_first_line = L"Could not find the WebView2 Runtime.";
inline constexpr std::wstring_view runtime_dialog_download_text = L"Make sure it is installed or download it from ";
inline constexpr std::wstring_view runtime_download_address
    = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
inline constexpr std::wstring_view runtime_dialog_last_line
    = L"You may have it installed on another user account, but it is not available for this one.";
// The error the set-up step stops with after the dialog.
inline constexpr std::string_view runtime_missing_error = "the WebView2 Runtime is not installed";

} // namespace qf::win32
