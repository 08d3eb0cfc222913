#pragma once

// The page side of the command bridge in a WebView2 web view, and the text its messages travel as.
//
// WebView2 gives every document the same channel to the host (window.chrome.webview) and runs
// scripts added at document creation in frames too. So each script is guarded to run in the
// top-level document only, and the shell never trusts what a message says about its sender: the
// message event names the document that sent it (its source), and only messages of the top-level
// document's event are heard at all, from a document of the origin the engine reports for the
// top-level page.
//
// Messages are text:
//   page to shell:  "<id>\n<command as a JSON string>\n<arguments as JSON text>"
//   shell to page:  "r<id>\n" then "1" and the result as JSON text, or "0" and the error text
//                   "e<event name>\n<payload as JSON text>"

#include "toolkit/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf::win32 {

// Calls a page may have in flight; more are refused at once.
inline constexpr std::size_t webview2_max_calls_in_flight = 1024;

// The script that defines window.__QUILLFEN_INTERNALS__ (invoke and listen) in top-level
// documents, before the page's own scripts.
[[nodiscard]] std::string webview2_internals_script();

// `script` made to run only in a top-level document: in a frame it does nothing.
[[nodiscard]] std::string top_frame_only(std::string_view script);

struct BridgeCall {
    std::string id; // decimal digits, as the page numbered the call
    std::string command;
    std::string_view args;
};

// A call as the page's script frames it; nothing for any other text.
[[nodiscard]] std::optional<BridgeCall> read_bridge_call(std::string_view message);

[[nodiscard]] std::string bridge_reply_message(std::string_view id, Result<std::string> const& answer);
[[nodiscard]] std::string bridge_event_message(std::string_view event, std::string_view payload);

} // namespace qf::win32
