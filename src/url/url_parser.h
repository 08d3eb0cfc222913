#pragma once

// The basic URL parser of the URL Standard, working on a UrlRecord. Internal to the library.

#include "url/url_record.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qf::url {
class Url;
}

namespace qf::url::detail {

enum class State : std::uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

enum class ParseResult : std::uint8_t {
    Success,
    Failure,
    // A state override ended early without touching the URL (the scheme state's "return" steps).
    Unchanged,
};

// Runs the basic URL parser. Without a state override `url` must be cleared and receives a new URL;
// with one, `url` is the URL being modified and keeps what the parser set before any failure, as
// the API setters require. `input` is any byte string: invalid UTF-8 is first decoded to U+FFFD.
// Runs in time linear in the input; never throws except std::bad_alloc.
[[nodiscard]] ParseResult basic_url_parse(
    std::string_view input, Url const* base, UrlRecord& url, std::optional<State> state_override = std::nullopt);

} // namespace qf::url::detail
