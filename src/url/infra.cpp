/*
 * Extends the one-byte ascii_lowercase to whole strings; the match compares byte by byte without
 * building lowered copies.
 */
#include "url/infra.h"

#include <algorithm>

namespace qf::url {

std::string ascii_lowercase(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower)
        c = ascii_lowercase(c);
    return lower;
}

bool ascii_case_insensitive_match(std::string_view a, std::string_view b)
{
    // Strings of different length never match.
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lowercase(x) == ascii_lowercase(y); });
}

} // namespace qf::url
