#pragma once

// The main window's page-load hook: once the splash page has finished loading, the window goes on
// to the web app.

#include "toolkit/platform/window.h"
#include "toolkit/platform/window_options.h"

#include <functional>
#include <string_view>

namespace qf {

inline constexpr std::string_view splash_path_suffix = "/splash.html";

// Whether a page-load event hands the window over to the web app: a finished load whose URL path
// is at least as long as "/splash.html" and ends with it, whatever the scheme and host.
[[nodiscard]] bool is_splash_hand_off(PageLoadEvent, url::Url const& page);

// Stops the shell with a message; must not return.
using FatalStop = void (*)(std::string_view message);

// On a hand-off, parses `app_address` afresh and asks the window to navigate there, ignoring the
// result; an address that does not parse stops the shell through `stop` with
// "APP_URL must be a valid URL". Keeps no state between events.
[[nodiscard]] std::function<void(Window&, PageLoadEvent, url::Url const&)> page_load_hook(
    std::string_view app_address, FatalStop stop);

} // namespace qf
