#pragma once

// The command bridge on the shell's side: every call from a page is checked against the
// permission lists, then runs on the worker pool, and the answer comes back on the main thread. A
// command that its service marks as answering at once (Service::answers_at_once) skips the pool:
// it runs on the main thread and answers in the same turn of the loop.

#include "toolkit/platform/platform.h"

#include <cstddef>
#include <optional>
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

// The largest argument text of a call that runs on the main thread; a larger call of a command
// that answers at once goes to a worker, so that no page can hold up the window with its parse.
inline constexpr std::size_t max_at_once_args_bytes = 64 * 1024;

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

// Main thread. `reply` is called exactly once, on the main thread: within this call for a refusal
// and for a command that answers at once, on a later turn of the loop otherwise.
void dispatch_invoke(App&, Window&, InvokeRequest, InvokeReply);

// The top-level page's address of one web view, parsed once for each address text the engine
// reports rather than once per call. Keyed by that text: every change of the page (a navigation,
// its commit, a same-document change of the URL, a redirect) changes the text and so renews the
// parse, and one text always parses to one address, so no page is ever judged with the address of
// the page before it. Main thread.
class PageAddressCache {
public:
    // `engine_text` is the page's address as the engine reports it now. Nothing for an empty text
    // or one that is no URL.
    [[nodiscard]] std::optional<url::Url> const& page(std::string_view engine_text);
    // How often page() has parsed.
    [[nodiscard]] std::size_t parses() const { return m_parses; }

private:
    std::string m_text;
    std::optional<url::Url> m_page;
    bool m_filled { false };
    std::size_t m_parses { 0 };
};

} // namespace qf
