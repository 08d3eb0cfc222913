#pragma once

// Domain to ASCII needs the system's Unicode library (ICU). Windows ships it from version 1903
// on; Wine and older Windows do not, and there the URL library fails every name that leaves the
// ASCII fast path. Tests skip what they cannot check there instead of failing, and say why.

#include "url/idna.h"

#include <cctype>
#include <string_view>

namespace qf::testing {

inline constexpr std::string_view no_system_idna = "the system has no ICU (icu.dll): domain to ASCII is unavailable";

// Whether `input`, a URL or a host, reaches domain to ASCII's Unicode path (a non-ASCII code point,
// raw or percent-encoded, or a label starting "xn--") on a system without the library.
inline bool needs_missing_idna(std::string_view input)
{
    if (url::idna::available())
        return false;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto const c = static_cast<unsigned char>(input[i]);
        if (c >= 0x80)
            return true;
        if (c == '%' && i + 2 < input.size() && hex(input[i + 1]) && hex(input[i + 2])
            && std::string_view("89abcdefABCDEF").find(input[i + 1]) != std::string_view::npos)
            return true;
        if (i + 4 <= input.size() && (i == 0 || !std::isalnum(static_cast<unsigned char>(input[i - 1])))) {
            auto const lower = [&](std::size_t k) { return std::tolower(static_cast<unsigned char>(input[i + k])); };
            if (lower(0) == 'x' && lower(1) == 'n' && input[i + 2] == '-' && input[i + 3] == '-')
                return true;
        }
    }
    return false;
}

} // namespace qf::testing
