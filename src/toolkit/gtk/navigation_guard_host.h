#pragma once

// The window's side of the navigation guard (navigation_guard_protocol.h): loads the guard into
// the engine's page processes, answers the refusal scheme, and tells the guard's messages apart.

#include "toolkit/result.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace qf::gtk {

// Main thread, right after the context is created and before its first web view: a folder added
// to the page processes' sandbox later is not seen, and the guard then silently does not load.
// Fails when the guard's folder cannot be found beside this module.
[[nodiscard]] Result<void> install_navigation_guard(WebKitWebContext*, std::string const& app_host);

// Turns off what lets the engine reach a host before the guard has decided on a request: the
// speculative connection it opens when a link is clicked, with no request in it yet.
void turn_off_speculative_connections(WebKitSettings*);

// What a message from a page process means to the window.
struct GuardMessage {
    enum class Kind : unsigned char { Ready, Refused };
    Kind kind;
    std::string target; // Refused: the address the guard kept in
};

// Main thread. Nothing for messages that are not the guard's, and for a readiness announcement
// from a guard of another build (it may apply another rule).
[[nodiscard]] std::optional<GuardMessage> read_guard_message(WebKitUserMessage*);

// Whether a failed load's address is a request the guard refused.
[[nodiscard]] bool is_refused_request_address(char const* uri);

} // namespace qf::gtk
