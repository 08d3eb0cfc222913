#pragma once

// UTF-8 decoding as the Encoding Standard defines it, for every layer of the shell: the URL
// parsers, form-urlencoded, URL Pattern and glob, domain to ASCII, the local pages, download names
// and the single-instance hand-off. There is one decoder, decode_utf8_code_point; each caller
// states what it does with bad input:
// - text from outside (URLs, form data, hand-off payloads, download names): each maximal invalid
//   subsequence becomes one U+FFFD (utf8_decode_without_bom), or the whole input is refused
//   (utf8_decode_without_bom_or_fail);
// - URL Pattern and glob walk any byte string by code point: a bad sequence is U+FFFD for one
//   byte, so the walk advances byte by byte through it;
// - domain to ASCII reads the platform library's own output, which is well-formed: a bad byte
//   would be skipped and yield nothing;
// - download names decode text that utf8_decode_without_bom has already made well-formed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qf::url {

inline constexpr char32_t replacement_character = 0xFFFD;

struct Utf8CodePoint {
    char32_t code_point; // replacement_character when not valid
    std::size_t length; // bytes: the sequence, or its maximal invalid subsequence; at least 1
    bool valid;
};

// The code point whose bytes start at `index` (< bytes.size()), by the Encoding Standard's UTF-8
// decoder: no overlongs, surrogates or values above U+10FFFF. A bad lead byte is invalid with
// length 1; a sequence cut short or broken by a wrong byte is invalid over the bytes before that
// byte, which then starts the next code point.
[[nodiscard]] Utf8CodePoint decode_utf8_code_point(std::string_view bytes, std::size_t index);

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
