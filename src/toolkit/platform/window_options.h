#pragma once

// What a window is created with, and the hooks through which it reports to the core.

#include "toolkit/geometry.h"
#include "toolkit/navigation_initiator.h"
#include "url/url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

enum class PageLoadEvent : unsigned char { Started, Finished };
enum class NavigationDecision : unsigned char { Allow, Refuse };
enum class Visibility : unsigned char { Shown, Hidden };

struct WindowMoved {
    Position position;
};
struct WindowResized {
    Size size;
};
struct WindowCloseRequested { };
struct WindowDestroyed { };
// A download that the window's page started has ended: saved as `file` (an absolute path) in the
// user's download folder, or failed; `name` is the safe name it has or would have had. `download`
// is the number its progress was reported under (0: none).
struct DownloadFinished {
    std::string file;
    std::string name;
    std::uint64_t download { 0 };
};
struct DownloadFailed {
    std::string name;
    std::uint64_t download { 0 };
};
// A download in flight, reported as its data arrives: `download` numbers it (never 0) until its
// end, `running` is the time since it started, `total` what the server announced.
struct DownloadProgress {
    std::uint64_t download { 0 };
    std::string name;
    std::uint64_t received { 0 };
    std::optional<std::uint64_t> total;
    std::chrono::milliseconds running { 0 };
};
using WindowEvent = std::variant<WindowMoved, WindowResized, WindowCloseRequested, WindowDestroyed, DownloadFinished,
    DownloadFailed, DownloadProgress>;

class Window;

struct WindowHooks {
    // Asked before each top-level navigation, redirects included, on the main thread. Targets the
    // engine cannot parse as a URL never reach it and go on.
    std::function<NavigationDecision(Window&, url::Url const&, NavigationInitiator)> navigation_decision;
    // A page asked for a new window (window.open, a link aimed at a new window). No second window
    // is ever created; the hook decides what happens to the address.
    std::function<void(Window&, url::Url const&, NavigationInitiator)> new_window_requested;
    std::function<void(Window&, PageLoadEvent, url::Url const&)> page_load;
};

struct WindowOptions {
    std::string label;
    std::string title;
    std::string first_page; // absolute URL text
    LogicalSize inner_size { 800, 600 };
    LogicalSize min_inner_size { 0, 0 };
    bool maximized { false };
    bool centered { false };
    Visibility visibility { Visibility::Shown };
    // Scripts injected at document start into each top-level document, before the page's own.
    std::vector<std::string> top_frame_scripts;
    WindowHooks hooks;
};

} // namespace qf
