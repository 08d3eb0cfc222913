#include "toolkit/gtk/module/module_entry.h"

extern "C" [[gnu::visibility("default")]] qf::gtk::PlatformFactory quillfen_gtk_platform_factory()
{
    return &qf::gtk::make_platform;
}
