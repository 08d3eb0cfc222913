/*
 * Fills a constant table with the backend's three factories and returns its address through one
 * exported C function, without making any object until a factory is called.
 */
#include "toolkit/gtk/dbus_notifier.h"
#include "toolkit/gtk/external_open.h"
#include "toolkit/gtk/module/backend_entry.h"

namespace {

std::unique_ptr<qf::Notifier> make_dbus_notifier()
{
    return std::make_unique<qf::gtk::DbusNotifier>();
}

qf::gtk::BackendEntry const entry {
    &qf::gtk::make_platform,
    &make_dbus_notifier,
    &qf::gtk::make_external_opener,
};

} // namespace

extern "C" [[gnu::visibility("default")]] qf::gtk::BackendEntry const* quillfen_gtk_backend()
{
    return &entry;
}
