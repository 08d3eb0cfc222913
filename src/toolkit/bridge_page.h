#pragma once

// The page side of the command bridge, for every backend: the script that defines
// window.__QUILLFEN_INTERNALS__ in top-level documents, and the check of who sent a call.
// A backend supplies only its transport: a prelude that says how the page posts a message and
// how it receives one, and the engine's channel between page and shell. The messages themselves
// are in toolkit/bridge_message.h.

#include "toolkit/bridge_message.h"
#include "url/url.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// Calls a page may have in flight; more are refused at once, by the page's script and again by
// the shell, which never trusts the page's count.
inline constexpr std::size_t max_calls_in_flight = 1024;

// Texts the page receives from the bridge itself rather than from a command.
inline constexpr std::string_view too_many_calls_message = "too many calls in flight";
inline constexpr std::string_view unreadable_answer_message = "the shell sent an unreadable answer";
inline constexpr std::string_view not_a_call_message = "invalid call: not a call of the bridge";

// The page script around `transport`, a prelude that runs first inside the script's own scope.
// It must define `post(text)`, which sends one message to the shell, and `receive(take)`, which
// calls `take` with the text of every message from the shell; it may `return` to leave the page
// without the object (no channel to the shell exists).
[[nodiscard]] std::string bridge_page_script(std::string_view transport);

// Whether a call from the document at `sender` may be decided with the rights of `page`, the
// top-level page as the engine reports it: the same address, or the same origin. A window
// without a page, or a page without a host, has no rights to lend.
[[nodiscard]] bool bridge_sender_is_page(std::string_view sender, std::optional<url::Url> const& page);

} // namespace qf
