#pragma once

// How the shell's one web view is set up on Windows: where it keeps its profile, the arguments its
// browser process starts with, and the switches of the web view itself. Everything is fixed in the
// build; neither the user nor the page can change it.

#include "toolkit/result.h"
#include "toolkit/win32/webview2_com.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qf::win32 {

// The runtime's defaults as the shell states them: its own windows for the PDF viewer and the
// like, and SmartScreen, stay off; media may play without a gesture. No proxy switch, no user
// agent: the runtime's own apply.
inline constexpr std::wstring_view webview2_browser_arguments
    = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// The folder WebView2 keeps the profile in (its own "EBWebView" inside it): the identifier's folder
// in the user's local application data. Nothing when that folder is unknown; the runtime then
// uses its own default. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> webview2_data_folder(
    Result<std::filesystem::path> const& local_app_data, std::string_view identifier);

// The environment options the shell creates the runtime with: the browser arguments above, the
// runtime's language and no single sign-on, and the SDK's version as the oldest runtime accepted.
[[nodiscard]] ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

// Main thread. Applies the web view's switches: developer tools, zoom by keyboard and wheel, and
// the status bar off; the default context menu stays (the host takes the inspector's entry out of
// it); scripts and web messages on. Files dropped from other programs stay with the host (the
// controller refuses external drops where the runtime knows the switch). The first failure is
// returned; a runtime too old for the drop switch is not a failure.
[[nodiscard]] HRESULT apply_webview2_settings(ICoreWebView2Controller*, ICoreWebView2*);

} // namespace qf::win32
