#pragma once

// The sign-in callback: a quillfen URL whose query holds "token" sends the main window to the web
// app's callback page with that token and brings the window forward. The shell neither checks nor
// keeps the token; it is never logged.

#include "toolkit/platform/window.h"
#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

class App;
class DeepLinkService;

inline constexpr std::string_view signin_scheme = "quillfen";
inline constexpr std::string_view signin_token_name = "token";
inline constexpr std::string_view signin_callback_path = "/auth/callback";

// The token of a deep-link event payload: the payload must be exactly one JSON array whose every
// element is a string that parses as an absolute URL; the first URL with the scheme is taken, and
// the token is the value of the first pair of its query named "token".
[[nodiscard]] std::optional<std::string> signin_token(std::string_view payload);

// The app address text, "/auth/callback", and the query "token=" with the token form-encoded.
// Nothing when that does not parse.
[[nodiscard]] std::optional<url::Url> signin_callback_address(std::string_view app_address, std::string_view token);

// Main thread. The whole handler for one payload: navigate the main window (null when there is
// none) to the callback address, then show it, then focus it. Every failure is quiet.
void perform_signin_callback(std::string_view payload, std::string_view app_address, Window* main_window);

// Subscribes the handler to the deep-link event of the app's deep-link service (nothing without
// one). The handler looks the main window up on the main thread, whichever thread emits the event.
void subscribe_signin_handler(App&, DeepLinkService*);

} // namespace qf
