#pragma once

// The shell's page for a top-level load that failed once the app is on screen: what it says about
// the engine's error, and the address that shows it. The page (dist/error.html) is one of the local
// pages, so it has their bridge rights and no more; it reads everything from its address's query
// and shows it as text only.
//
// Why an address of its own rather than the engine's alternate HTML under the failed address: a
// document shown under the failed address would have the app's origin and with it the app's bridge
// rights, cookies and storage. A page of its own is a history entry of its own, after the page
// the user came from, so going back from it returns there.

#include "toolkit/app_load_supervisor.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

// What the page says: a kind the page styles itself by, a heading and a line below it.
struct ErrorPageText {
    std::string_view kind; // "offline", "refused", "not-found", "timed-out", "cut", "certificate", ...
    std::string_view heading;
    std::string_view detail;
    friend bool operator==(ErrorPageText const&, ErrorPageText const&) = default;
};

// Nothing for the errors that show no page: the shell's own stops and refused navigations.
[[nodiscard]] std::optional<ErrorPageText> error_page_text(LoadError);

inline constexpr std::string_view error_page_path = "/error.html";

// The address of the error page for a failure of `failed` (the address that did not load).
// "Try again" is offered only for an address on the app's origin (`app_origin`, as
// url::Url::origin() serializes it), and "Back" only where the view has a page to go back to.
// Nothing when the error shows no page.
[[nodiscard]] std::optional<std::string> error_page_address(
    LoadError, std::string_view failed, std::string_view app_origin, bool can_go_back);

// Whether `address` is the error page on the local asset origin.
[[nodiscard]] bool is_error_page(std::string_view address);

} // namespace qf
