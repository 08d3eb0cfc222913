#pragma once

// Results travel as values. libstdc++ 12 has no monadic operations on std::expected: propagate
// with early returns.

#include "url/ignore_failure.h"

#include <expected>
#include <string>
#include <utility>

namespace qf {

struct Error {
    std::string message;
};

template <class T> using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> make_error(std::string message)
{
    return std::unexpected<Error>(Error { std::move(message) });
}

// The product deliberately ignores some run-time failures (a navigate, show or focus request, an
// external open, a toast). Passing the result through here says so where it happens.
template <class T> inline void ignore_failure(Result<T> const&) { }

} // namespace qf
