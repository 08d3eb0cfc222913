#pragma once

// The abstract window with its one web view. A backend implements it; the core and the shell's
// logic use only this interface, so every rule is testable with a fake.
//
// Every method runs on the main thread. A failed request returns an error and changes nothing;
// most callers deliberately ignore it (see ignore_failure).

#include "toolkit/geometry.h"
#include "toolkit/launch_activation.h"
#include "toolkit/result.h"
#include "url/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string const& label() const = 0;

    // The URL of the top-level page as the engine knows it; nothing before the first load.
    [[nodiscard]] virtual std::optional<url::Url> url() const = 0;
    // Starts a navigation of the top-level page; it passes the window's navigation decision.
    [[nodiscard]] virtual Result<void> navigate(url::Url const&) = 0;

    [[nodiscard]] virtual Result<void> show() = 0;
    [[nodiscard]] virtual Result<void> set_focus() = 0;
    // Brings a visible window forward as the end of the given launch (toolkit/launch_activation.h):
    // the desktop's startup notification ends, and the raise carries the launch's time or token,
    // so a window manager that prevents focus stealing lets it through. By default, set_focus().
    [[nodiscard]] virtual Result<void> activate(LaunchActivation const&) { return set_focus(); }
    // Stops a download that this window reported progress of (DownloadProgress::download) and
    // removes what it wrote; it then ends without a DownloadFailed. By default there is none.
    [[nodiscard]] virtual Result<void> cancel_download(std::uint64_t /*download*/)
    {
        return make_error("no such download");
    }
    // Asks the window to close as the user would; the close-requested event follows.
    [[nodiscard]] virtual Result<void> close() = 0;

    [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
    [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
    [[nodiscard]] virtual Result<bool> is_visible() const = 0;
    [[nodiscard]] virtual Result<bool> is_decorated() const = 0;
    [[nodiscard]] virtual Result<bool> is_fullscreen() const = 0;
    // Inner (client-area) size and outer (frame included) position, physical pixels.
    [[nodiscard]] virtual Result<Size> inner_size() const = 0;
    [[nodiscard]] virtual Result<Position> outer_position() const = 0;

    [[nodiscard]] virtual Result<void> set_inner_size(Size) = 0;
    [[nodiscard]] virtual Result<void> set_outer_position(Position) = 0;
    [[nodiscard]] virtual Result<void> maximize() = 0;
    [[nodiscard]] virtual Result<void> set_fullscreen(bool) = 0;
    [[nodiscard]] virtual Result<void> set_decorated(bool) = 0;

    // The monitors currently connected, in the order the system lists them.
    [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() const = 0;
};

} // namespace qf
