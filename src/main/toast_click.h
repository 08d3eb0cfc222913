#pragma once

// What a click on one of the shell's toasts does. The toast of a finished download shows the
// file in the file manager, and never opens or runs it; every other toast brings the main
// window forward, as a click on a toast does on Windows through the single-instance hand-off. The
// "Cancel" of a download's progress toast stops that download.

namespace qf {

class App;
class ExternalOpener;
struct ToastClicked;

// Main thread. Reveals the file through `opener` (nothing without one), or shows, then focuses
// the main window (nothing when there is none). Failures are ignored.
void on_toast_clicked(App&, ToastClicked const&, ExternalOpener* opener);

} // namespace qf
