#pragma once

// The main window's web content: the app's WebKit web view and, while the app is being brought
// up, the splash laid over it (gtk_splash.h). It decides the top-level navigations with the
// core's hook, reports page loads, keeps the page's full screen, permissions and dropped files in
// check, and while the splash is up lets AppLoadSupervisor keep the app's load alive: retries,
// status lines, crash reloads. The window around it (gtk_window.h) owns the widgets' toplevel.
// Main thread.

#include "toolkit/app_load_supervisor.h"
#include "toolkit/gtk/gtk_splash.h"
#include "toolkit/navigation_memory.h"
#include "toolkit/page_load_tracker.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/window.h"
#include "toolkit/platform/window_options.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace qf::gtk {

class WebContext;
class PermissionPrompter;
class ShellKeys;

// Learns whether the web engine could start: the first page of a window has loaded, or the
// engine cannot run (its web process keeps ending before that). Main thread.
class RuntimeWatch {
public:
    virtual ~RuntimeWatch() = default;
    virtual void first_page_loaded() = 0;
    virtual void web_process_failed(std::string reason) = 0;
};

class GtkWebView final : private SplashOwner {
public:
    // Makes the app's view inside `overlay` of `top`, and the splash over it loading `first_page`.
    // `window` is what the hooks and the sink are told about.
    GtkWebView(Window& window, WindowOptions const&, WindowEventSink&, RuntimeWatch&, WebContext&, GtkWindow* top,
        GtkOverlay* overlay, url::Url const& first_page);
    ~GtkWebView() override;
    GtkWebView(GtkWebView const&) = delete;
    GtkWebView& operator=(GtkWebView const&) = delete;

    // Nothing once detached.
    [[nodiscard]] WebKitWebView* view() const { return m_view; }
    // The splash page's view while it covers the app's; nothing once the app has painted.
    [[nodiscard]] WebKitWebView* splash_view() const { return m_splash ? m_splash->view() : nullptr; }
    [[nodiscard]] std::optional<url::Url> url() const;
    void navigate(url::Url const&);
    void grab_focus();
    // Whether the page is in full screen (requestFullscreen), as the engine reported.
    [[nodiscard]] bool page_fullscreen() const { return m_page_fullscreen; }
    // The window is going: nothing reaches the core from here on. Its widgets are the window's.
    void detach();

private:
    void connect_signals();
    void install_paint_report();

    gboolean on_decide_policy(WebKitPolicyDecision*, WebKitPolicyDecisionType);
    void on_new_window(WebKitNavigationAction*);
    gboolean on_user_message(WebKitUserMessage*);
    // Loads an address in the app's view, or holds a network address until the guard is ready.
    void load(std::string const& address);
    void leave_local_document();
    void on_load_changed(WebKitLoadEvent);
    gboolean on_load_failed(WebKitLoadEvent, char const* uri, GError*);
    gboolean on_tls_failed(char const* uri);
    // Once the app is shown: the shell's error page in place of the engine's.
    gboolean show_error_page(LoadError, char const* uri, bool committed);
    void watch_network_for_error_page();
    void note_first_page();
    void on_web_process_terminated(WebKitWebProcessTerminationReason);
    void process_died(WebKitWebProcessTerminationReason);
    void on_web_process_gone();
    void end_web_process_after_fullscreen();
    [[nodiscard]] NavigationDecision decide_top_level(char const* target);
    [[nodiscard]] NavigationMemory::Decide decision_hook();

    // The splash and the app's load.
    void splash_engine_finished() override;
    void splash_page_load(PageLoadEvent, url::Url const& page) override;
    void splash_retry_pressed() override;
    gboolean splash_user_message(WebKitUserMessage*) override;
    void splash_process_terminated(WebKitWebProcessTerminationReason) override;
    void create_splash();
    void remove_splash();
    void watch_network();
    void stop_load_supervision();
    gboolean report_load_failure(GError const*);
    void carry_out(LoadSteps const&);
    void update_splash_status();

    Window& m_window;
    WindowHooks m_hooks;
    WindowEventSink& m_sink;
    RuntimeWatch& m_runtime;
    GtkWindow* m_top; // the window's toplevel; null once detached
    GtkOverlay* m_overlay; // holds m_view under the splash; null once detached
    WebKitWebView* m_view { nullptr }; // child of m_overlay; null once detached
    WebKitUserContentManager* m_content { nullptr }; // owned by m_view
    WebContext const& m_web; // outlives every window
    // Answers the page's permission requests; its dialog is modal to m_top.
    std::unique_ptr<PermissionPrompter> m_permissions;
    // Find on page, print, reload and history keys.
    std::unique_ptr<ShellKeys> m_keys;

    bool m_first_page_finished { false };
    bool m_runtime_failed { false };
    // Both views hear of one web process ending: a death is handled once, when the views have
    // told of it.
    guint m_death_idle { 0 };
    bool m_splash_process_died { false };
    bool m_app_process_died { false };
    WebKitWebProcessTerminationReason m_death_reason { WEBKIT_WEB_PROCESS_CRASHED };
    bool m_page_fullscreen { false };
    // Whether the page has been in full screen at all since the window opened.
    bool m_page_used_fullscreen { false };
    NavigationMemory m_navigations;
    // Whether the navigation guard has announced itself in the page process. Until it has, network
    // addresses are held (the latest in m_held_navigation) instead of loaded.
    bool m_guard_ready { false };
    std::optional<std::string> m_held_navigation;
    // Only a load that commits and finishes without failing is reported as finished.
    PageLoadTracker m_load_tracker;

    std::unique_ptr<GtkSplash> m_splash; // while the splash covers the app
    std::string m_splash_page; // the first page's address, for putting the splash back
    // The first splash hands over to the app once; a splash put back later (the page keeps
    // crashing) or reloaded after a death of the web process must not ask for the app again.
    bool m_splash_handed_off { false };
    std::optional<url::Url> m_app_target; // what the splash handed over to
    AppLoadSupervisor m_supervisor;
    guint m_load_timer { 0 };
    gulong m_network_handler { 0 };
    gulong m_error_network_handler { 0 }; // while the app is shown: retries the error page
};

} // namespace qf::gtk
