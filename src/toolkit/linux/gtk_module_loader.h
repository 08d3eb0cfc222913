#pragma once

// The executable's side of the GTK module. GTK, WebKitGTK and GIO live in a module beside the
// executable (quillfen-gtk.so) that is loaded the first time one of these objects needs it: the
// platform when it connects to the display, the notifier at its first toast, the opener at its
// first request. A later process of the shell hands over and ends without loading any of them.

#include "toolkit/platform/external_opener.h"
#include "toolkit/platform/notifier.h"
#include "toolkit/platform/platform.h"
#include "toolkit/result.h"

#include <filesystem>
#include <memory>

namespace qf::gtk {
struct ModuleEntry;
} // namespace qf::gtk

namespace qf {

// Loads the module at `path` and asks it for its factories with `executable_stamp`. Fails, with
// a message that names the module and both stamps, when the module was built by another build
// than this executable. Any thread. The module is never unloaded, since objects made by it may
// live until the process ends.
[[nodiscard]] Result<gtk::ModuleEntry const*> load_gtk_module(
    std::filesystem::path const& path, char const* executable_stamp);

// Stand-ins that load the module beside this executable (once per process) and then forward to
// its objects. The platform's init() fails with the loader's error; the notifier drops toasts
// and the opener reports the error to each request when the module cannot be loaded.
[[nodiscard]] std::unique_ptr<Platform> make_module_platform(PlatformOptions);
[[nodiscard]] std::unique_ptr<Notifier> make_module_notifier();
[[nodiscard]] std::shared_ptr<ExternalOpener> make_module_external_opener();

} // namespace qf
