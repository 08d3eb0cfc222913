#pragma once

// Which addresses the main window may show, and what becomes of every other one. A pure
// function of the target and the app host, so the rule is tested without a window.

#include "url/url.h"

#include <string>
#include <string_view>

namespace qf {

enum class NavigationOutcome : unsigned char {
    Allow, // the navigation goes on in the main window
    OpenExternally, // cancelled; `external_target` goes to the user's default program
    Refuse, // cancelled; nothing is opened, the desktop is never handed such an address
};

struct NavigationVerdict {
    NavigationOutcome outcome { NavigationOutcome::Refuse };
    std::string external_target; // the target's serialization, for OpenExternally only
};

// Main thread, inside the engine's navigation callback; allocates only for OpenExternally.
// The splash page on either form of the local asset origin, and the app host with its subdomains
// over HTTPS, stay. Every other address leaves the window, and is handed on only when
// is_safe_external_target says so. Comparisons are exact, on the parsed text.
[[nodiscard]] NavigationVerdict decide_navigation(url::Url const& target, std::string_view app_host);

} // namespace qf
