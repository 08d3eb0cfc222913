#pragma once

// The Infra Standard's ASCII string operations, for every layer of the shell. Only ASCII upper
// alphas change; every other byte, UTF-8 included, passes through.

#include <string>
#include <string_view>

namespace qf::url {

// ASCII lowercase of one byte.
[[nodiscard]] constexpr char ascii_lowercase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// ASCII lowercase of a string.
[[nodiscard]] std::string ascii_lowercase(std::string_view);

// ASCII case-insensitive match: equal after ASCII lowercase.
[[nodiscard]] bool ascii_case_insensitive_match(std::string_view, std::string_view);

} // namespace qf::url
