#pragma once

// The host parser of the URL Standard and the host serializer. Internal to the library; the public
// entry point is qf::url::parse_host in url.h.

#include "url/url.h"

#include <string>
#include <string_view>

namespace qf::url::detail {

// Runs the host parser on `input` (well-formed UTF-8) and appends the serialized host to `out`.
// Returns the host's type, or HostType::None on failure (then `out` holds unspecified extra bytes
// past its old size, which the caller drops).
[[nodiscard]] HostType parse_host_append(std::string& out, std::string_view input, bool is_opaque);

// "Forbidden host code point": bytes that end or invalidate a host.
[[nodiscard]] bool is_forbidden_host_code_point(unsigned char c);

} // namespace qf::url::detail
