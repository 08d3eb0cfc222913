#pragma once

// The shell on one backend, shared by the composition roots (main.cpp, win32/main.cpp), which
// differ only in the backend they pick and in how they read the command line.

#include "toolkit/platform/backend.h"

#include <string>
#include <vector>

namespace qf {

// Produces the build-time values, makes the backend with `make_backend`, registers the five
// services in their order and the set-up step, builds the app with `args` and runs its event loop.
// Returns the loop's exit status; a failure of start-up ends in its fatal stop.
[[nodiscard]] int run_shell(Backend (*make_backend)(BackendOptions), std::vector<std::string> args);

} // namespace qf
