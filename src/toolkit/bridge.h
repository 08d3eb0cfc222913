#pragma once

// The command bridge on the shell's side: every call from a page is checked against the
// permission lists, then runs on the worker pool; the answer comes back on the main thread.

#include "toolkit/platform/platform.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

class App;
struct PermissionLists;

inline constexpr std::string_view plugin_prefix = "plugin:";

// Refusal and failure messages of the bridge, as the page receives them.
[[nodiscard]] std::string acl_refusal_message(std::string_view command_name);
[[nodiscard]] std::string plugin_not_found_message(std::string_view service);
[[nodiscard]] std::string command_not_found_message(std::string_view command);
// A call whose arguments cannot be read: the arguments as a whole (empty `argument`) or one of
// them.
[[nodiscard]] std::string invalid_args_message(
    std::string_view command, std::string_view argument, std::string_view reason);
inline constexpr std::string_view shutting_down_message = "the shell is shutting down";
// The reason of the argument error for arguments larger than `max_args_bytes`.
inline constexpr std::string_view args_too_large_reason = "the arguments are too large";

// The largest argument text a page may send with one call, in bytes. Larger calls are refused
// with the argument error before they are parsed.
inline constexpr std::size_t max_args_bytes = 4 * 1024 * 1024;

// Whether a call that names `sender` as its page may be decided with `page`, the address the
// engine reports for the window: both of one origin (scheme, host and port). They differ only
// while a navigation races the call, and then the call is refused.
[[nodiscard]] bool sender_matches_page(url::Url const& sender, url::Url const& page);

// The command whose grant lets a page receive the shell's events.
inline constexpr std::string_view listen_command = "plugin:event|listen";

// Main thread. Whether the window's top-level page, as the engine knows it now, may receive the
// shell's events: the lists grant it the listen command. A window without a page may not.
[[nodiscard]] bool page_may_listen(PermissionLists const&, Window const&);

// Main thread. `reply` is called exactly once, on the main thread.
void dispatch_invoke(App&, Window&, InvokeRequest, InvokeReply);

} // namespace qf
