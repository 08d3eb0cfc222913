#pragma once

// Files dropped from other programs never reach a page: a drag from outside that carries files
// or addresses is refused over the widget, while drags that start inside the page (text,
// elements) keep working. Main thread.

#include <gtk/gtk.h>

namespace qf::gtk {

void refuse_outside_drops(GtkWidget*);

} // namespace qf::gtk
