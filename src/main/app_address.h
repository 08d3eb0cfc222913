#pragma once

// The web app's address and host, fixed when the shell is built. The host is derived from the
// address at configure time, so the two never disagree.

#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

inline constexpr std::string_view invalid_app_address_message = "APP_URL must be a valid URL";

// The app address text, unchanged ("https://quillfen.pro").
[[nodiscard]] std::string_view app_address();
// The app host text ("quillfen.pro").
[[nodiscard]] std::string_view app_host();

// Parses an app address as an absolute URL, afresh on every call; nothing when it does not parse.
[[nodiscard]] std::optional<url::Url> parse_app_address(std::string_view address = app_address());
// The app's origin ("https://quillfen.pro"); empty when the address does not parse, which start-up
// reports on its own.
[[nodiscard]] std::string app_origin();

} // namespace qf
