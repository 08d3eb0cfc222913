#pragma once

// The keys and mouse buttons the shell answers in the app's web view (toolkit/shell_shortcuts.h):
// find on page, print, reload, back and forward. Only keys the page left alone reach the shell;
// the find bar closes when a new page commits. Main thread.

#include "toolkit/gtk/find_bar.h"
#include "toolkit/shell_shortcuts.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace qf::gtk {

// The shortcut key of a GDK key event, as the first keyboard layout gives it, so that Ctrl+F
// finds under a Cyrillic or Greek layout too.
[[nodiscard]] KeyChord read_key_chord(GdkEventKey const*);

class ShellKeys {
public:
    // `app_shown` tells whether the app's page shows (no splash over it): until then the shell
    // leaves the view's loads to the splash.
    ShellKeys(WebKitWebView* view, GtkOverlay* overlay, std::function<bool()> app_shown);
    ~ShellKeys();
    ShellKeys(ShellKeys const&) = delete;
    ShellKeys& operator=(ShellKeys const&) = delete;

    // A top-level load has committed: the find bar's matches are gone.
    void page_committed();

private:
    bool act(ShellAction);
    void install_arrow_keys();
    void on_arrow(JSCValue*);

    WebKitWebView* m_view;
    WebKitUserContentManager* m_content { nullptr }; // the view's
    std::function<bool()> m_app_shown;
    FindBar m_find;
};

} // namespace qf::gtk
