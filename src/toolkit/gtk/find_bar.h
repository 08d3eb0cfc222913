#pragma once

// The find bar: a small bar at the top right of the app's page, laid over it, with a search
// entry, the "n of m" label and buttons for the previous and next match. It searches with the
// engine's find controller, case-insensitively and wrapping around; Escape closes it and gives the
// keys back to the page. The core counts the matches' position (toolkit/shell_shortcuts.h).
// Main thread.

#include "toolkit/shell_shortcuts.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qf::gtk {

class FindBar {
public:
    // Laid over `view` in `overlay`, hidden until opened.
    FindBar(WebKitWebView* view, GtkOverlay* overlay);
    ~FindBar();
    FindBar(FindBar const&) = delete;
    FindBar& operator=(FindBar const&) = delete;

    // Shows the bar with the focus in its entry, the last text selected.
    void open();
    // Shows the next or previous match; opens the bar first if it is closed.
    void move(bool forward);
    // Hides the bar and its highlights; `focus_page` gives the keys back to the page.
    void close(bool focus_page);
    [[nodiscard]] bool is_open() const;

private:
    void search();
    void show_state();
    gboolean on_entry_key(GdkEventKey const*);

    WebKitWebView* m_view;
    WebKitFindController* m_finder; // the view's
    GtkWidget* m_revealer; // child of the overlay, which owns it
    GtkWidget* m_entry;
    GtkWidget* m_label;
    FindTally m_tally;
};

} // namespace qf::gtk
