#pragma once

// UTF-8 helpers shared by the parser, the host parser and form-urlencoded. Internal to the library.

#include <string>
#include <string_view>

namespace qf::url::detail {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// UTF-8 decode without BOM with replacement, as the Encoding Standard's UTF-8 decoder does: each
// maximal invalid subsequence becomes one U+FFFD. Appends the result, re-encoded, to `out`.
void append_utf8_with_replacement(std::string& out, std::string_view bytes);

} // namespace qf::url::detail
