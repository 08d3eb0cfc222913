#pragma once

// The one dialog of the shell: the web runtime cannot start.

namespace qf::gtk {

// Main thread. Shows the "Error" dialog, without an owner window, with the download link, and
// returns once the user has closed it (OK, Escape or the close button).
void show_runtime_failure_dialog();

} // namespace qf::gtk
