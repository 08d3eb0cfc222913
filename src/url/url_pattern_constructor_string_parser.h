#pragma once

// "Parse a constructor string": splits a pattern such as "https://*.example.com/:id?q#top" into
// the per-component pattern strings of a UrlPatternInit, without canonicalizing them.

#include "url/url_pattern.h"

#include <optional>
#include <string_view>

namespace qf::url::pattern {

// Nothing when the protocol part is not a valid pattern (the standard throws there).
[[nodiscard]] std::optional<UrlPatternInit> parse_constructor_string(std::string_view input);

} // namespace qf::url::pattern
