#pragma once

// The one function the GTK module (quillfen-gtk.so) exports, and the table of the module's
// factories it returns. The executable's loader (toolkit/linux/gtk_module_loader.h) finds it by
// name after loading the module. Objects made by these factories cross into the executable, so
// both sides must come from one build: the function compares the executable's build stamp with
// its own and returns no table when they differ. Its signature uses C types only, so that the
// comparison itself is safe between any two builds.

#include "toolkit/platform/external_opener.h"
#include "toolkit/platform/notifier.h"
#include "toolkit/platform/platform.h"

#include <memory>

namespace qf::gtk {

struct ModuleEntry {
    std::unique_ptr<Platform> (*make_platform)(PlatformOptions);
    std::unique_ptr<Notifier> (*make_notifier)();
    std::shared_ptr<ExternalOpener> (*make_external_opener)();
};

inline constexpr char const* module_entry_symbol = "quillfen_gtk_module";

} // namespace qf::gtk

extern "C" {
// Always sets `*module_stamp` to the module's own build stamp; returns the table only when
// `executable_stamp` equals it.
using QuillfenGtkModuleEntry = qf::gtk::ModuleEntry const* (*)(char const* executable_stamp, char const** module_stamp);
}
