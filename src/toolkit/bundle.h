#pragma once

// The build-time values as the app holds them. The executable assembles them (main/bundle.h) from
// the generated sources, which link the toolkit; the toolkit itself never calls those.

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

} // namespace qf
