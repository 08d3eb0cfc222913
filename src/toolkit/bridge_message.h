#pragma once

// The text that calls, answers and events of the command bridge travel as, between a page's
// script and the shell, on every backend.
//
// Messages are text:
//   page to shell:  "<id>\n<command as a JSON string>\n<arguments as JSON text>"
//   shell to page:  "r<id>\n" then "1" and the result as JSON text, or "0" and the error text
//                   "e<event name>\n<payload as JSON text>"
// A transport whose page cannot name its own document truthfully lets a script the page cannot
// reach relay the call, with the address of the document in front: "<address>\n" and the call.

#include "toolkit/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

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

} // namespace qf
