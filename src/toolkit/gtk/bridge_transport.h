#pragma once

// The WebKitGTK transport of the command bridge (toolkit/bridge_page.h holds the rest).
//
// Page scripts never see the shell's message handler: it is registered in a private script world
// whose one script runs in the top-level document only. The page's own world gets
// window.__QUILLFEN_INTERNALS__, whose invoke() hands the call to that private script through DOM
// events on the top document, and that script relays it with its document's address. Frames of
// another origin cannot reach that document, and the handler does not exist in the world that
// page and frame scripts run in. The shell decides with the page address the engine reports; a
// call whose sender is not of that page's origin (a navigation raced it) is refused.

#include "toolkit/platform/platform.h"

#include <webkit2/webkit2.h>

#include <string_view>

namespace qf::gtk {

class GtkWebView;

// The private script world of the bridge.
inline constexpr char const* bridge_world = "quillfen-bridge";
// The message handler inside that world.
inline constexpr char const* bridge_handler = "quillfen";

// Main thread, once per web view, before its first load. Adds the bridge's scripts to `manager`
// and connects its message handler, which reports calls from `web`, the app's view of `window`, to
// `sink`.
void install_bridge_transport(
    WebKitUserContentManager* manager, Window& window, GtkWebView const& web, WindowEventSink& sink);
// Main thread. Disconnects the handler; the window calls it before it goes. Answers still on their
// way are dropped.
void uninstall_bridge_transport(WebKitUserContentManager* manager);

// Main thread. Delivers an event (name, JSON payload text) to the listeners of the top-level page;
// frames never see it. The core has decided that the page may listen.
void emit_to_page(WebKitWebView*, std::string_view event, std::string_view payload);

} // namespace qf::gtk
