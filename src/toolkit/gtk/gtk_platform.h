#pragma once

// The Linux backend as the composition root sees it. This header includes no GTK, GLib or WebKit
// header; the backend's own headers do, and only its sources include them.

#include "toolkit/config.h"
#include "toolkit/pages.h"
#include "toolkit/platform/platform.h"
#include "toolkit/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf::gtk {

struct PlatformOptions {
    // Names the web profile's folders ($XDG_DATA_HOME/<identifier>, $XDG_CACHE_HOME/<identifier>).
    std::string identifier;
    // Served under qfapp://localhost/. Must outlive the platform.
    EmbeddedPages const* pages { nullptr };
    // The windows' icon.
    std::optional<WindowIcon> icon;
    // The only host for which the certificate embedded at build time is trusted.
    std::string app_host;
    // Called on the main thread, after the error dialog was closed, when the web process cannot
    // start. It is expected not to return; if it does, the event loop ends.
    std::function<void(Error const&)> web_runtime_failed;
};

// Main thread, before anything else touches GTK. Connecting to the display waits for init().
[[nodiscard]] std::unique_ptr<Platform> make_platform(PlatformOptions);

} // namespace qf::gtk
