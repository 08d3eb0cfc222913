#pragma once

// The web view's context menu, tidied by the core's rule (toolkit/context_menu_policy.h).

#include <webkit2/webkit2.h>

namespace qf::gtk {

// Main thread, from the view's "context-menu". Removes the entries the rule drops, then separators
// left at an edge or next to each other.
void filter_context_menu(WebKitContextMenu*);

} // namespace qf::gtk
