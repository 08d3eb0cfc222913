#pragma once

// UTF-8 decoding as the Encoding Standard defines it, for every layer of the shell: the URL
// parsers, form-urlencoded, the local pages and the single-instance hand-off.

#include <optional>
#include <string>
#include <string_view>

namespace qf::url {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF):
// "UTF-8 decode without BOM or fail" would not fail.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// UTF-8 decode without BOM: each maximal invalid subsequence becomes one U+FFFD. The result is
// re-encoded as UTF-8; the first form appends it to `out`.
void utf8_decode_without_bom(std::string& out, std::string_view bytes);
[[nodiscard]] std::string utf8_decode_without_bom(std::string_view bytes);

// UTF-8 decode without BOM or fail: nothing when `bytes` is not well-formed.
[[nodiscard]] std::optional<std::string> utf8_decode_without_bom_or_fail(std::string_view bytes);

} // namespace qf::url
