#pragma once

// The main window's splash page, in a web view of its own laid over the app's in a GtkOverlay: a
// web view stops painting its page while a navigation in it is pending, so a splash in the app's
// own view froze as soon as the app was asked for. The splash view is created related to the
// app's, so both share one web process; it costs about 1 MB and goes once the app has painted.
// It shows the status it is given in its own look, and reports its page's loads, its buttons and
// the death of its web process to its owner. While it loads, it opens the connections to the app
// origin that the app's first requests then find ready (DNS, TCP and TLS, no request). Main thread.

#include "toolkit/app_load_supervisor.h"
#include "toolkit/page_load_tracker.h"
#include "url/url.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace qf::gtk {

class WebContext;

class SplashOwner {
public:
    virtual ~SplashOwner() = default;
    // The engine is done with a load of the splash page, whatever became of it.
    virtual void splash_engine_finished() = 0;
    // A load event of the splash page, as PageLoadTracker reports it.
    virtual void splash_page_load(PageLoadEvent, url::Url const& page) = 0;
    // The splash's "Try again" or "Reload" was pressed.
    virtual void splash_retry_pressed() = 0;
    // A message from the page process, which the splash's page may have been the first to reach.
    virtual gboolean splash_user_message(WebKitUserMessage*) = 0;
    // The web process the splash shares with the app's view ended.
    virtual void splash_process_terminated(WebKitWebProcessTerminationReason) = 0;
};

class GtkSplash {
public:
    // Lays the splash over `overlay`, related to `app_view`, and starts loading `page`.
    GtkSplash(SplashOwner&, GtkOverlay* overlay, WebKitWebView* app_view, WebContext const&, std::string page);
    ~GtkSplash();
    GtkSplash(GtkSplash const&) = delete;
    GtkSplash& operator=(GtkSplash const&) = delete;

    [[nodiscard]] WebKitWebView* view() const { return m_view; }
    [[nodiscard]] std::optional<url::Url> url() const;
    // Shows the status once the splash page has loaded (at once when it has). `waiting`: the shell
    // only waits for the next try, and the progress bar stands still.
    void show_status(LoadStatus, bool waiting);
    // The web process died: the splash page is loaded afresh.
    void reload();
    // The window is being destroyed, and the view with it: nothing reaches the owner any more.
    void detach();

private:
    void on_load_changed(WebKitLoadEvent);
    void apply_status();

    SplashOwner& m_owner;
    WebKitWebView* m_view { nullptr }; // overlay child; null once detached
    std::string m_page;
    PageLoadTracker m_tracker;
    bool m_loaded { false };
    std::string m_wanted { "'none', false" }; // the status to show, as setStatus's arguments
    std::string m_shown; // the status the page was last told
};

} // namespace qf::gtk
