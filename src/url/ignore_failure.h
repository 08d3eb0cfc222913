#pragma once

// Some results are dropped on purpose: a post after the loop has ended, a write that only wakes a
// thread, a clean-up that leaves clutter at worst. Passing the result through ignore_failure says so
// where it happens. This is the form for plain results (a bool, a return code, an HRESULT), usable by
// every layer; toolkit/result.h adds the one for Result.

#include <type_traits>

namespace qf {

template <class T>
requires std::is_arithmetic_v<T>
inline void ignore_failure(T) { }

} // namespace qf
