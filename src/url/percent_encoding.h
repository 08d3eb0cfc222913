#pragma once

// Percent-encoding of the WHATWG URL Standard and UTF-8 decoding with replacement.

#include <string>
#include <string_view>

namespace qf::url {

enum class EncodeSet : unsigned char {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    ApplicationXWwwFormUrlencoded,
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet);

// UTF-8 percent-encodes `input` (already UTF-8 bytes) with the set, appending to `out`. With
// `space_as_plus`, a space becomes "+" (the form-urlencoded serializer).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet, bool space_as_plus = false);
[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet, bool space_as_plus = false);

// Percent-decodes bytes; "%" not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

} // namespace qf::url
