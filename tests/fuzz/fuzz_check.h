#pragma once

// What every fuzz target of the shell's parsers shares: a property that fails stops the run with
// what was seen, as a sanitizer report would.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qf::fuzz {

[[noreturn]] inline void fail(char const* what, std::string_view a = {}, std::string_view b = {})
{
    std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()), a.data(),
        static_cast<int>(b.size()), b.data());
    std::abort();
}

inline void check(bool holds, char const* what, std::string_view a = {}, std::string_view b = {})
{
    if (!holds)
        fail(what, a, b);
}

} // namespace qf::fuzz
