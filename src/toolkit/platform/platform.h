#pragma once

// What a backend provides to the core: the event loop on the main thread, main-thread dispatch
// and windows with their web views.

#include "toolkit/config.h"
#include "toolkit/pages.h"
#include "toolkit/platform/folder_resolver.h"
#include "toolkit/platform/window.h"
#include "toolkit/platform/window_options.h"
#include "toolkit/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

// A page called the bridge. `reply` must be called exactly once, on the main thread, with the
// command's JSON result text or its error.
struct InvokeRequest {
    std::string command;
    std::string args_json;
    url::Url page_url; // the top-level page as the engine knows it, never a URL the page claims
};
using InvokeReply = std::function<void(Result<std::string>)>;

// Receives what a window reports. Main thread only.
class WindowEventSink {
public:
    virtual ~WindowEventSink() = default;
    virtual void window_event(Window&, WindowEvent const&) = 0;
    virtual void invoke(Window&, InvokeRequest, InvokeReply) = 0;
};

// What the composition root tells the platform about the shell it runs.
struct PlatformOptions {
    // The application identifier: the process's name for the window system, and the name of the
    // web profile's folders (the user's Data and Cache folders joined with it).
    std::string identifier;
    // The application's name as people read it ("Quillfen"): what screen readers call it. Empty
    // leaves the identifier.
    std::string display_name;
    // Served under the local asset origin. Must outlive the platform.
    EmbeddedPages const* pages { nullptr };
    // The windows' icon.
    std::optional<WindowIcon> icon;
    // The only host for which the certificate embedded at build time is trusted.
    std::string app_host;
    // The app's origin ("https://quillfen.pro"): the only one whose permission requests (microphone,
    // camera, ...) are put to the user.
    std::string app_origin;
    // Resolves and creates the web profile's folders.
    std::shared_ptr<FolderResolver const> folders;
    // Called on the main thread, after the error dialog was closed, when the web runtime cannot
    // start. It is expected not to return; if it does, the event loop ends.
    std::function<void(Error const&)> web_runtime_failed;
};

// The event loop and the windows. Made by the backend on the main thread before anything else
// touches the window system; the App owns it.
class Platform {
public:
    virtual ~Platform() = default;

    // Main thread, once, after the services have started. Connects to the window system; an
    // error (no display) stops start-up.
    [[nodiscard]] virtual Result<void> init() = 0;

    // Main thread. Runs the event loop until quit(); `on_ready` runs once when it is ready.
    virtual void run(std::function<void()> on_ready) = 0;
    virtual void quit() = 0;

    // Any thread. Runs `task` on the main thread later, in posting order. Returns false, and
    // drops the task, once quit() has been asked for or when the loop cannot be woken; tasks
    // still queued at quit() never run (toolkit/main_thread_queue.h).
    [[nodiscard]] virtual bool post(std::function<void()> task) = 0;

    // Main thread. Creates a window with its web view, hidden; the core shows it. The sink
    // outlives every window.
    [[nodiscard]] virtual Result<std::unique_ptr<Window>> create_window(WindowOptions const&, WindowEventSink&) = 0;

    // Main thread. Delivers an event ("name", JSON payload text) to the top-level page of a window.
    // The core has already decided that the page may listen; a page that is gone drops it.
    virtual void emit_to_pages(Window&, std::string_view event, std::string_view payload) = 0;
};

} // namespace qf
