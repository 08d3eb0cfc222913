#pragma once

// The build-time values of this executable, produced together once at start-up from the generated
// sources (configuration record, embedded pages, capabilities).

#include "toolkit/bundle.h"
#include "toolkit/result.h"

#include <string_view>

namespace qf {

inline constexpr std::string_view startup_thread_error = "unable to create thread with 8MiB stack";

// Produces the bundle on a start-up thread whose stack is 8 MiB and waits for it. Fails with
// startup_thread_error when the thread cannot be created, or with the error of the values.
[[nodiscard]] Result<Bundle> produce_bundle();

} // namespace qf
