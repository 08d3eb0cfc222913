#pragma once

// The parts of the main window's navigation rule that must hold before a request leaves the
// shell. The engine sends a top-level page's request from its page process, so the window's own
// navigation callback comes too late to keep the request in: the guard that runs inside the page
// process applies guard_request to every request there, and the window applies the rules for the
// addresses that fetch nothing. Pure functions of text, so both processes apply the same rule and
// it is tested without an engine.

#include "url/url.h"

#include <optional>
#include <string_view>

namespace qf {

// Whether the main window may show `target`: the splash page or the error page on either form
// of the local asset origin, or the app host or a subdomain of it over HTTPS. Exact comparisons of the parsed text;
// port, user information, query and fragment play no part.
[[nodiscard]] bool is_window_address(url::Url const& target, std::string_view app_host);

// One request of a page, as the page process is about to send it.
struct OutgoingRequest {
    std::string_view target; // the request's address
    // The request's Sec-Fetch-Dest header. The engine sets it only for potentially trustworthy
    // targets, so a plain-HTTP request has none.
    std::optional<std::string_view> fetch_dest;
    // The top-level page's address as the page process knows it: the target of the top-level
    // load in progress once that load has started, else the page on screen.
    std::string_view page_address;
    // For a redirect step, the address that answered with the redirect.
    std::optional<std::string_view> redirected_from;
};

enum class RequestVerdict : unsigned char {
    Send, // not the top-level page's document, or an address the window may show
    Refuse, // the top-level page's document at an address the window may not show: it never leaves
};

// Any thread; allocates nothing beyond parsing the target. Every scheme is guarded (a page on the
// local asset origin other than the splash page, file:, ...) except the local documents that
// is_refused_local_response names when the page opens them itself, which the window refuses; a
// redirect step to one is refused here. A request is the top-level document's when its
// Sec-Fetch-Dest is "document", or, without that header, when its step is the page's address
// (a frame's request never is).
[[nodiscard]] RequestVerdict guard_request(OutgoingRequest const&, std::string_view app_host);

// Whether a top-level or frame navigation to `target` is refused before it starts: about: pages
// fetch nothing and would blank the app. about:srcdoc is left alone, since refusing it empties
// srcdoc frames.
[[nodiscard]] bool is_refused_local_navigation(std::string_view target);

// Whether a top-level response from `target` that the engine would show is refused: blob:, data:
// and about: documents fetch nothing over the network and would replace the app. A response the
// engine does not show goes on as a download.
[[nodiscard]] bool is_refused_local_response(std::string_view target);

} // namespace qf
