#pragma once

// The build-time values, produced together once at start-up.

#include "toolkit/config.h"
#include "toolkit/pages.h"
#include "toolkit/permissions.h"
#include "toolkit/result.h"

namespace qf {

struct Bundle {
    ShellConfig const* config { nullptr };
    PackageMetadata package;
    WindowIcon icon;
    EmbeddedPages const* pages { nullptr };
    PermissionLists const* permissions { nullptr };
};

inline constexpr std::string_view startup_thread_error = "unable to create thread with 8MiB stack";

// Produces the bundle on a start-up thread whose stack is 8 MiB and waits for it. Fails with
// startup_thread_error when the thread cannot be created, or with the error of the values.
[[nodiscard]] Result<Bundle> produce_bundle();

} // namespace qf
