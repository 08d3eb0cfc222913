// The GTK module's entry point: checks the build stamp, then hands out its factories.

#include "toolkit/gtk/module_entry.h"

#include "toolkit/build_stamp.h"
#include "toolkit/gtk/dbus_notifier.h"
#include "toolkit/gtk/external_open.h"
#include "toolkit/gtk/gtk_platform.h"

#include <string_view>

namespace {

std::unique_ptr<qf::Notifier> make_dbus_notifier()
{
    return std::make_unique<qf::gtk::DbusNotifier>();
}

// The order must match the fields of ModuleEntry, since the table is filled by position.
qf::gtk::ModuleEntry const entry {
    &qf::gtk::make_gtk_platform,
    &make_dbus_notifier,
    &qf::gtk::make_gio_external_opener,
};

} // namespace

extern "C" [[gnu::visibility("default")]] qf::gtk::ModuleEntry const* quillfen_gtk_module(
    char const* executable_stamp, char const** module_stamp)
{
    // Written before the comparison, so a caller that is refused can still tell which build the
    // module is from.
    if (module_stamp)
        *module_stamp = qf::build_stamp;
    // Null is tested first because a string_view cannot be built from it; the comparison is of
    // text, not of pointers.
    if (!executable_stamp || std::string_view(executable_stamp) != qf::build_stamp)
        return nullptr;
    return &entry;
}
