#pragma once

// The tokenizer of URL Pattern strings: splits a pattern string into the tokens that both the
// pattern parser ("strict") and the constructor string parser ("lenient") read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qf::url::pattern {

enum class TokenType : std::uint8_t {
    Open, // "{"
    Close, // "}"
    Regexp, // "(...)", value without the parentheses
    Name, // ":name", value without the colon
    Char,
    EscapedChar, // "\x", value without the backslash
    OtherModifier, // "?" or "+"
    Asterisk,
    End,
    InvalidChar,
};

enum class TokenizePolicy : std::uint8_t { Strict, Lenient };

struct Token {
    TokenType type { TokenType::InvalidChar };
    std::size_t index { 0 }; // byte offset of the token's first code point in the input
    std::string_view value; // a view into the input
};

// Returns the token list, always ending with an End token, or nothing when a strict tokenize
// meets an error. Tokens view `input`, which must outlive them.
[[nodiscard]] std::optional<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy);

} // namespace qf::url::pattern
