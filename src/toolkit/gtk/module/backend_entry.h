#pragma once

// The one symbol the window-system module exports: a table of the backend's real factories. The
// executable looks it up by name after loading the module.

#include "toolkit/gtk/gtk_platform.h"
#include "toolkit/platform/external_opener.h"
#include "toolkit/platform/notifier.h"

#include <memory>

namespace qf::gtk {

struct BackendEntry {
    std::unique_ptr<Platform> (*make_platform)(PlatformOptions);
    std::unique_ptr<Notifier> (*make_notifier)();
    std::shared_ptr<ExternalOpener> (*make_external_opener)();
};

inline constexpr char const* backend_entry_symbol = "quillfen_gtk_backend";

} // namespace qf::gtk

extern "C" {
using QuillfenGtkBackendEntry = qf::gtk::BackendEntry const* (*)();
}
