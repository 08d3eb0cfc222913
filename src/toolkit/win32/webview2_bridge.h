#pragma once

// The WebView2 transport of the command bridge (toolkit/bridge_page.h holds the rest).
//
// WebView2 gives every document the same channel to the host (window.chrome.webview) and runs
// scripts added at document creation in frames too. So each script is guarded to run in the
// top-level document only, and the shell never trusts what a message says about its sender: the
// message event names the document that sent it (its source), and only messages of the top-level
// document's event are heard at all, from a document of the origin the engine reports for the
// top-level page.

#include <string>
#include <string_view>

namespace qf::win32 {

// The script that defines window.__QUILLFEN_INTERNALS__ (invoke and listen) in top-level
// documents, before the page's own scripts.
[[nodiscard]] std::string webview2_internals_script();

// `script` made to run only in a top-level document: in a frame it does nothing.
[[nodiscard]] std::string top_frame_only(std::string_view script);

} // namespace qf::win32
