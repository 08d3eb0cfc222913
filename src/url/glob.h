#pragma once

// Shell-style wildcard matching: "*" any run, "?" one character, "[...]" one character of a
// class ("[!...]" and "[^...]" negate, "a-z" ranges, a "]" right after the opening bracket or its
// negation is a member). There is no escape character: "[*]" matches a literal "*", and a "["
// without its "]" is a literal. Matching is case-sensitive and by code point (UTF-8); a leading
// "." is not special. Time is O(pattern x text) at worst.

#include <string_view>

namespace qf::url {

enum class GlobSlash : unsigned char {
    Crosses, // "*", "?" and classes also match "/" (window labels, URL scope entries)
    Literal, // only a "/" in the pattern matches a "/" (path scope entries that require it)
};

[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text, GlobSlash = GlobSlash::Crosses);

} // namespace qf::url
