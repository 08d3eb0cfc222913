#pragma once

// The arguments of a page's command call: JSON text that the page wrote, read before any service
// sees it. Apart from the rest of the bridge so that it can be fuzzed alone.

#include "toolkit/result.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qf {

// Any thread. The arguments of `command` (named in refusals) as a JSON object: no text or "null"
// gives an empty object; text that is too large, nested too deeply, not JSON or not an object is
// refused with the message the page receives.
[[nodiscard]] Result<nlohmann::json> read_call_args(std::string_view command, std::string const& text);

} // namespace qf
