#pragma once

// Shell-style wildcard matching: "*" any run, "?" one character, "[...]" a class ("[!...]" and
// "[^...]" negate, "a-z" ranges). Matching is by bytes and case-sensitive.

#include <string_view>

namespace qf::url {

enum class GlobSlash : unsigned char {
    Crosses,  // "*" and "?" also match "/" (window labels, URL scope entries)
    Literal,  // "*" and "?" never match "/" (path scope entries that require it)
};

[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text, GlobSlash = GlobSlash::Crosses);

}  // namespace qf::url
