#pragma once

// Code point helpers shared by the URL Pattern tokenizer, parser and regular expression engine.
// Pattern strings arrive as UTF-8; the algorithms walk them by code point but index them by byte.

#include "url/infra.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qf::url::pattern {

struct DecodedCodePoint {
    char32_t code_point;
    std::size_t length; // bytes consumed, at least 1
};

// Decodes the code point starting at `index` (< text.size()). A malformed sequence yields U+FFFD
// and consumes one byte, so a walk over any byte string always advances.
[[nodiscard]] DecodedCodePoint decode_utf8(std::string_view text, std::size_t index);

void append_utf8(std::string& out, char32_t code_point);

// IdentifierStart and IdentifierPart of ECMAScript (ID_Start / ID_Continue plus "$", "_",
// ZWNJ and ZWJ), which decide where a ":name" group ends.
[[nodiscard]] bool is_identifier_start(char32_t code_point);
[[nodiscard]] bool is_identifier_part(char32_t code_point);

} // namespace qf::url::pattern
