#pragma once

// The main window's hooks for its navigations and for pages' requests of a new window. Both
// apply decide_navigation with the app host of this build; addresses that leave the app go to the
// opener service's external open (nothing is opened when the app has no opener service).

#include "toolkit/platform/window_options.h"

#include <functional>

namespace qf {

class OpenerService;

// For WindowHooks::navigation_decision: allows what the window may show, cancels the rest.
// A refused address that the user's gesture asked for always opens; a page's own repeats and
// floods are limited by the opener's guard.
[[nodiscard]] std::function<NavigationDecision(Window&, url::Url const&, NavigationInitiator)> navigation_hook(
    OpenerService*);

// For WindowHooks::new_window_requested: never a second window. An address the window may show
// loads in it; any other is handled as a cancelled navigation would be.
[[nodiscard]] std::function<void(Window&, url::Url const&, NavigationInitiator)> new_window_hook(OpenerService*);

} // namespace qf
