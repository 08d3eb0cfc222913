#pragma once

// The page side of the command bridge, for every backend: the script that defines
// window.__QUILLFEN_INTERNALS__ in top-level documents, and the text its messages travel as.
// A backend supplies only its transport: a prelude that says how the page posts a message and
// how it receives one, and the engine's channel between page and shell.
//
// Messages are text:
//   page to shell:  "<id>\n<command as a JSON string>\n<arguments as JSON text>"
//   shell to page:  "r<id>\n" then "1" and the result as JSON text, or "0" and the error text
//                   "e<event name>\n<payload as JSON text>"
// A transport whose page cannot name its own document truthfully lets a script the page cannot
// reach relay the call, with the address of the document in front: "<address>\n" and the call.

#include "toolkit/result.h"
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

struct BridgeCall {
    std::string id; // decimal digits, as the page numbered the call
    std::string command;
    std::string_view args;
};

// A call as the page's script frames it; nothing for any other text.
[[nodiscard]] std::optional<BridgeCall> read_bridge_call(std::string_view message);

struct RelayedBridgeCall {
    std::string_view sender; // the address of the document that made the call
    BridgeCall call;
};

// A call with the sender's address in front, as a relay frames it; nothing for any other text.
[[nodiscard]] std::optional<RelayedBridgeCall> read_relayed_bridge_call(std::string_view message);

[[nodiscard]] std::string bridge_reply_message(std::string_view id, Result<std::string> const& answer);
[[nodiscard]] std::string bridge_event_message(std::string_view event, std::string_view payload);

// A message for the page as the JSON text of one string (also a script's string literal), for
// boundaries that take a C string: in JSON a NUL is an escape rather than the end. Bytes that are
// not UTF-8 become U+FFFD.
[[nodiscard]] std::string bridge_message_json(std::string_view message);

// Whether a call from the document at `sender` may be decided with the rights of `page`, the
// top-level page as the engine reports it: the same address, or the same origin. A window
// without a page, or a page without a host, has no rights to lend.
[[nodiscard]] bool bridge_sender_is_page(std::string_view sender, std::optional<url::Url> const& page);

} // namespace qf
