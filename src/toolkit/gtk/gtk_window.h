#pragma once

// A GTK window with one WebKit web view: the Window of the Linux backend. It translates the
// toolkit's signals into window events and hook calls, and the core's requests into GTK calls.
//
// The splash page lives in a second web view laid over the app's (gtk_window_splash.cpp): a web
// view stops painting its page while a navigation in it is pending, so a splash in the app's own
// view froze as soon as the app was asked for. The splash view shares the app view's web process
// (related-view), costs about 1 MB, and goes once the app has painted. While it is up,
// AppLoadSupervisor keeps the app's load alive: retries, status lines, crash reloads.

#include "toolkit/app_load_supervisor.h"
#include "toolkit/page_load_tracker.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/window.h"
#include "toolkit/platform/window_options.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf::gtk {

class WebContext;
class PermissionPrompter;

// Learns whether the web engine could start: the first page of a window has loaded, or the web
// process ended before that. Main thread.
class RuntimeWatch {
public:
    virtual ~RuntimeWatch() = default;
    virtual void first_page_loaded() = 0;
    virtual void web_process_failed(std::string reason) = 0;
};

class GtkWebWindow final : public Window {
public:
    // Main thread. Creates the window hidden, with its web view, and starts loading the first
    // page. A first page that is not an absolute URL is an error.
    [[nodiscard]] static Result<std::unique_ptr<GtkWebWindow>> create(
        WebContext&, WindowOptions const&, WindowEventSink&, GdkPixbuf* icon, RuntimeWatch&);
    ~GtkWebWindow() override;
    GtkWebWindow(GtkWebWindow const&) = delete;
    GtkWebWindow& operator=(GtkWebWindow const&) = delete;

    [[nodiscard]] std::string const& label() const override { return m_label; }
    [[nodiscard]] std::optional<url::Url> url() const override;
    [[nodiscard]] Result<void> navigate(url::Url const&) override;
    [[nodiscard]] Result<void> show() override;
    [[nodiscard]] Result<void> set_focus() override;
    [[nodiscard]] Result<void> activate(LaunchActivation const&) override;
    [[nodiscard]] Result<void> cancel_download(std::uint64_t download) override;
    [[nodiscard]] Result<void> close() override;
    [[nodiscard]] Result<bool> is_maximized() const override;
    [[nodiscard]] Result<bool> is_minimized() const override;
    [[nodiscard]] Result<bool> is_visible() const override;
    [[nodiscard]] Result<bool> is_decorated() const override;
    [[nodiscard]] Result<bool> is_fullscreen() const override;
    [[nodiscard]] Result<Size> inner_size() const override;
    [[nodiscard]] Result<Position> outer_position() const override;
    [[nodiscard]] Result<void> set_inner_size(Size) override;
    [[nodiscard]] Result<void> set_outer_position(Position) override;
    [[nodiscard]] Result<void> maximize() override;
    [[nodiscard]] Result<void> set_fullscreen(bool) override;
    [[nodiscard]] Result<void> set_decorated(bool) override;
    [[nodiscard]] Result<std::vector<Monitor>> monitors() const override;

    // Nothing once the window has been destroyed.
    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }
    // The window of a web view made here; null for any other view, or once the window is gone.
    [[nodiscard]] static GtkWebWindow* from_view(WebKitWebView*);
    // Main thread. Hands the core an event the backend learnt of outside the window's own
    // signals (a download of its page that ended).
    void report(WindowEvent const&);
    // The splash page's view while it covers the app's; nothing once the app has painted.
    [[nodiscard]] WebKitWebView* splash_view() const { return m_splash; }

private:
    GtkWebWindow(WindowOptions const&, WindowEventSink&, RuntimeWatch&);

    void connect_signals();
    void disconnect_signals();
    [[nodiscard]] Result<void> check_alive() const;
    [[nodiscard]] int scale() const;
    [[nodiscard]] bool has_state(GdkWindowState) const;

    // Handlers: translate, then forward to the core.
    void on_configure(GdkEventConfigure const&);
    void read_placement();
    void on_window_state(GdkEventWindowState const&);
    void on_map();
    gboolean on_key_press(GdkEventKey const&);
    void end_web_process_after_fullscreen();
    void on_delete();
    void on_destroy();
    gboolean on_decide_policy(WebKitPolicyDecision*, WebKitPolicyDecisionType);
    void on_new_window(WebKitNavigationAction*);
    gboolean on_user_message(WebKitUserMessage*);
    // Loads an address in the app's view, or holds a network address until the guard is ready.
    void load(std::string const& address);
    void on_refused_request(std::string const& target);
    void leave_local_document();
    void on_load_changed(WebKitLoadEvent);
    gboolean on_load_failed(char const* uri, GError*);
    void on_web_process_terminated(WebKitWebProcessTerminationReason);
    gboolean on_drag_motion(GdkDragContext*, guint time);
    gboolean on_drag_drop(GdkDragContext*, guint time);
    gboolean on_drag_leave(GdkDragContext*);

    // The splash view and the app's load (gtk_window_splash.cpp).
    void create_splash(WebKitSettings*);
    void remove_splash();
    void install_paint_report();
    void watch_network();
    void on_splash_load_changed(WebKitLoadEvent);
    void on_splash_process_terminated(WebKitWebProcessTerminationReason);
    void on_app_committed();
    void on_app_painted();
    void on_user_retry();
    void on_network_changed(bool available);
    void on_load_timer();
    gboolean report_load_failure(GError const*);
    gboolean on_tls_failed();
    void on_app_process_gone();
    void carry_out(LoadSteps const&);
    void update_splash_status();
    void stop_load_supervision();

    // The navigation decision for a target known to be the top-level page's. Unparseable targets
    // go on without it. Each target is asked once per navigation step.
    NavigationDecision decide_top_level(char const* target);
    // Whether the user's gesture asked for `target`, as the engine's navigation action said;
    // each remembered gesture answers once.
    NavigationInitiator take_initiator(char const* target);

    std::string m_label;
    WindowHooks m_hooks;
    WindowEventSink& m_sink;
    RuntimeWatch& m_runtime;
    GtkWidget* m_window { nullptr }; // owned by GTK's list of toplevels; null once destroyed
    WebKitWebView* m_view { nullptr }; // child of m_window
    WebKitUserContentManager* m_content { nullptr }; // owned by m_view
    // Answers the page's permission requests; its dialog is modal to m_window.
    std::unique_ptr<PermissionPrompter> m_permissions;

    bool m_requested_maximized { false };
    std::optional<GdkWindowState> m_state; // from the window system, once it has reported
    // Whether the window was maximized when it went full screen, and so comes back maximized.
    bool m_maximized_beneath_fullscreen { false };
    std::optional<Position> m_last_position;
    std::optional<Size> m_last_size;
    // Whether the window system has mapped the window once. What it does to the window before
    // that carries out the placement asked for while hidden, not a move of the user's.
    bool m_mapped_once { false };
    // A burst of configure events is read once, when it is over.
    guint m_placement_idle { 0 };
    bool m_configured_while_mapped { false };
    // Under Wayland the compositor places windows: positions are neither read nor applied, and
    // the position last given stands for the window's.
    bool m_compositor_places { false };
    Position m_given_position;
    bool m_first_page_finished { false };
    bool m_runtime_failed { false }; // both views hear of one web process ending
    // Whether the page is in full screen (requestFullscreen), as the engine reported.
    bool m_page_fullscreen { false };
    // Whether the page has been in full screen at all since the window opened.
    bool m_page_used_fullscreen { false };
    // The target of the current top-level navigation step that the decision has already seen.
    std::optional<std::string> m_decided_target;
    // Whether the last decision refused that target (its load fails; no error page is wanted).
    bool m_decided_refused { false };
    // Targets of the latest navigation actions that a user's click or key press started. The
    // decision follows its action within milliseconds, so a few entries are enough.
    std::deque<std::string> m_gesture_targets;
    // Whether the navigation guard has announced itself in the page process. Until it has, network
    // addresses are held (the latest in m_held_navigation) instead of loaded.
    bool m_guard_ready { false };
    std::optional<std::string> m_held_navigation;
    // Only a load that commits and finishes without failing is reported as finished.
    PageLoadTracker m_load_tracker;

    GtkWidget* m_overlay { nullptr }; // child of m_window; holds m_view under m_splash
    WebKitWebView* m_splash { nullptr }; // overlay child while the splash covers the app
    WebKitSettings* m_settings { nullptr }; // the web context's, which outlives every window
    std::string m_splash_page; // the first page's address, for putting the splash back
    PageLoadTracker m_splash_tracker;
    // The first splash hands over to the app once; a splash put back later (the page keeps
    // crashing) or reloaded after a death of the web process must not ask for the app again.
    bool m_splash_handed_off { false };
    bool m_splash_loaded { false };
    std::string m_splash_shown; // the status the splash page was last told
    std::optional<url::Url> m_app_target; // what the splash handed over to
    AppLoadSupervisor m_supervisor;
    guint m_load_timer { 0 };
    gulong m_network_handler { 0 };
};

} // namespace qf::gtk
