#pragma once

// What the main window and the navigation guard in the engine's page process say to each other
// (web_extension/navigation_guard_extension.cpp). Both are built from one tree; the guard checks
// the build stamp it is handed, as the GTK module does.

namespace qf::gtk {

// The folder beside the GTK module from which the engine loads the guard into every page process.
inline constexpr char const* web_extensions_folder = "quillfen-web-extensions";

// A refused request is pointed at this scheme, "qfrefused:" followed by the escaped target. The
// window answers every request of it with an error: the provisional load fails, the page on
// screen stays, and nothing reaches the network.
inline constexpr char const* refused_scheme = "qfrefused";

// Page process → window, once per page: "(s)" the guard's build stamp. The window loads no
// network address before it has heard this with its own stamp.
inline constexpr char const* guard_ready_message = "quillfen-navigation-guard-ready";
// Page process → window, once per refused request: "(sb)" the target, and whether it was a
// redirect step.
inline constexpr char const* request_refused_message = "quillfen-navigation-refused";
// Window → page processes, as the initialization data of the web extensions: "(ss)" the build
// stamp and the app host.
inline constexpr char const* guard_init_format = "(ss)";

} // namespace qf::gtk
