#pragma once

// The one symbol the window-system module exports: it hands out the backend's real platform
// factory. The executable looks it up by name after loading the module.

#include "toolkit/gtk/gtk_platform.h"

namespace qf::gtk {

using PlatformFactory = std::unique_ptr<Platform> (*)(PlatformOptions);

inline constexpr char const* platform_factory_symbol = "quillfen_gtk_platform_factory";

} // namespace qf::gtk

extern "C" {
using QuillfenGtkPlatformFactoryEntry = qf::gtk::PlatformFactory (*)();
}
