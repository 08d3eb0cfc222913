#pragma once

// The Infra Standard's ASCII code point tests and string operations, for every layer of the shell.
// The tests take a byte, an int read from a stream (where -1 is the end) or a code point: anything
// outside ASCII is never a digit or an alpha. Lowercasing changes only ASCII upper alphas; every
// other byte, UTF-8 included, passes through.

#include <concepts>
#include <string>
#include <string_view>

namespace qf::url {

namespace detail {
// The value of a char, int or code point without sign or width surprises: a char above 0x7F is
// negative here, which no test below accepts.
template <std::integral C> [[nodiscard]] constexpr long long code_of(C c)
{
    return static_cast<long long>(c);
}
} // namespace detail

template <std::integral C> [[nodiscard]] constexpr bool is_ascii_digit(C c)
{
    return detail::code_of(c) >= '0' && detail::code_of(c) <= '9';
}

template <std::integral C> [[nodiscard]] constexpr bool is_ascii_upper_alpha(C c)
{
    return detail::code_of(c) >= 'A' && detail::code_of(c) <= 'Z';
}

template <std::integral C> [[nodiscard]] constexpr bool is_ascii_lower_alpha(C c)
{
    return detail::code_of(c) >= 'a' && detail::code_of(c) <= 'z';
}

template <std::integral C> [[nodiscard]] constexpr bool is_ascii_alpha(C c)
{
    return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c);
}

template <std::integral C> [[nodiscard]] constexpr bool is_ascii_alphanumeric(C c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

// The value of an ASCII hex digit (either case), or -1 for anything else.
template <std::integral C> [[nodiscard]] constexpr int hex_digit_value(C c)
{
    long long const v = detail::code_of(c);
    if (v >= '0' && v <= '9')
        return static_cast<int>(v - '0');
    if (v >= 'a' && v <= 'f')
        return static_cast<int>(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return static_cast<int>(v - 'A' + 10);
    return -1;
}

template <std::integral C> [[nodiscard]] constexpr bool is_ascii_hex_digit(C c)
{
    return hex_digit_value(c) >= 0;
}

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
