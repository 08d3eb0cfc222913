// The main window's splash view and the supervision of the app's load: the part of GtkWebWindow
// that keeps the window from ever being dead or showing the engine's own error page.
//
// The splash page is shown in its own web view, laid over the app's in a GtkOverlay and created
// related to it, so both share one web process. The app view loads underneath while the splash
// keeps animating; the splash goes when the app reports its first paint (or the supervisor's
// limit after the commit runs out), never at the commit, which would show a blank frame.

#include "toolkit/gtk/gtk_window.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace qf::gtk {

namespace {

// The splash page's "Try again" and "Reload" buttons post to this handler.
constexpr char const* splash_handler = "quillfenSplash";
// The app's pages report their first paint to this handler, in a script world of its own that
// page scripts cannot reach. A page that forged the report could only take the splash away early.
constexpr char const* paint_world = "quillfen-paint";
constexpr char const* paint_handler = "quillfenPaint";

// The first contentful paint is the earliest moment the app has something on screen. A page that
// paints only colours never has one, so the load event plus two frames counts too.
constexpr char const* paint_script = R"js((() => {
  let sent = false;
  const post = () => {
    if (sent) return;
    sent = true;
    window.webkit.messageHandlers.quillfenPaint.postMessage('painted');
  };
  try {
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === 'first-contentful-paint')) post();
    }).observe({ type: 'paint', buffered: true });
  } catch (e) {}
  addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(post)));
})();)js";

// The splash page's --bg for either scheme: the view's own background shows before the page's
// first frame, and white there would flash in a dark session.
constexpr char const* splash_background_light = "#ffffff";
constexpr char const* splash_background_dark = "#0a0a0f";

std::optional<url::Url> parse_uri(char const* text)
{
    if (!text || !*text)
        return std::nullopt;
    return url::Url::parse(text);
}

// The same test the engine makes before it tells pages prefers-color-scheme: dark.
bool prefers_dark(GtkWidget* widget)
{
    gboolean dark = FALSE;
    g_autofree char* theme = nullptr;
    g_object_get(
        gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    if (dark)
        return true;
    std::string_view const name = theme ? theme : "";
    if (name.ends_with("-dark") || name.ends_with(":dark"))
        return true;
    char const* forced = g_getenv("GTK_THEME");
    return forced && std::string_view(forced).ends_with(":dark");
}

char const* status_name(LoadStatus status)
{
    switch (status) {
    case LoadStatus::None:
        return "none";
    case LoadStatus::Unreachable:
        return "unreachable";
    case LoadStatus::Insecure:
        return "insecure";
    case LoadStatus::Stopped:
        return "stopped";
    }
    return "none";
}

// What the engine's error says about the app's load. Cancellations are the shell's own stops or
// a navigation that replaced the load; a policy error is a target the navigation decision refused.
LoadFailure classify(GError const* error)
{
    if (!error)
        return LoadFailure::Network;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || error->domain == WEBKIT_POLICY_ERROR)
        return LoadFailure::Cancelled;
    if (error->domain == G_TLS_ERROR)
        return LoadFailure::Certificate;
    // Refused, reset, name not found, unreachable, timed out, and whatever else keeps the app's
    // page from arriving: tried again after a wait.
    return LoadFailure::Network;
}

} // namespace

void GtkWebWindow::create_splash(WebKitSettings* settings)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, splash_handler);
    g_signal_connect(content, "script-message-received::quillfenSplash",
        G_CALLBACK(+[](WebKitUserContentManager*, gpointer, GtkWebWindow* self) { self->on_user_retry(); }), this);

    // Related to the app's view: one web process for both, and the app's request leaves at once
    // instead of after a second process has started.
    m_splash = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", m_view, "settings", settings, "user-content-manager", content, nullptr));
    g_object_unref(content); // the web view holds it now
    GdkRGBA background {};
    gdk_rgba_parse(&background, prefers_dark(m_window) ? splash_background_dark : splash_background_light);
    webkit_web_view_set_background_color(m_splash, &background);

    g_signal_connect(m_splash, "load-changed",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitLoadEvent event, GtkWebWindow* self) { self->on_splash_load_changed(event); }),
        this);
    g_signal_connect(m_splash, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, GtkWebWindow* self) -> gboolean {
            static_cast<void>(self->m_splash_tracker.step(EngineLoadStep::Failed));
            return FALSE;
        }),
        this);
    // The guard announces itself to whichever view's page the page process made first; both views
    // share that process.
    g_signal_connect(m_splash, "user-message-received",
        G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, GtkWebWindow* self) -> gboolean {
            return self->on_user_message(message);
        }),
        this);
    g_signal_connect(m_splash, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkWebWindow* self) {
            self->on_splash_process_terminated(reason);
        }),
        this);
    // The splash has nothing to offer in a context menu, and dropped files never open in it.
    g_signal_connect(m_splash, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, GtkWebWindow*) -> gboolean {
            return TRUE;
        }),
        this);
    g_signal_connect(m_splash, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, GtkWebWindow* self) -> gboolean {
            return self->on_drag_motion(context, time);
        }),
        this);
    g_signal_connect(m_splash, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, GtkWebWindow* self) -> gboolean {
            return self->on_drag_drop(context, time);
        }),
        this);

    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), GTK_WIDGET(m_splash));
    gtk_widget_show(GTK_WIDGET(m_splash));
    m_splash_loaded = false;
    m_splash_shown.clear();
    m_splash_tracker = {};
    webkit_web_view_load_uri(m_splash, m_splash_page.c_str());
}

void GtkWebWindow::remove_splash()
{
    if (!m_splash)
        return;
    WebKitWebView* splash = std::exchange(m_splash, nullptr);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(splash), this);
    g_signal_handlers_disconnect_by_data(splash, this);
    gtk_widget_destroy(GTK_WIDGET(splash));
    // Keys go to the app from now on, without a click.
    if (m_window && m_view)
        gtk_window_set_focus(GTK_WINDOW(m_window), GTK_WIDGET(m_view));
}

void GtkWebWindow::install_paint_report()
{
    webkit_user_content_manager_register_script_message_handler_in_world(m_content, paint_handler, paint_world);
    g_signal_connect(m_content, "script-message-received::quillfenPaint",
        G_CALLBACK(+[](WebKitUserContentManager*, gpointer, GtkWebWindow* self) { self->on_app_painted(); }), this);
    WebKitUserScript* script = webkit_user_script_new_for_world(paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, paint_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
}

// Watched only once the app could not be reached: a start that succeeds never sets up the monitor.
void GtkWebWindow::watch_network()
{
    if (m_network_handler)
        return;
    m_network_handler = g_signal_connect(g_network_monitor_get_default(), "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean available, GtkWebWindow* self) {
            self->on_network_changed(available != FALSE);
        }),
        this);
}

void GtkWebWindow::stop_load_supervision()
{
    if (m_load_timer)
        g_source_remove(std::exchange(m_load_timer, 0u));
    if (m_network_handler)
        g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(m_network_handler, 0ul));
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content, this);
    if (m_splash) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_splash), this);
        g_signal_handlers_disconnect_by_data(m_splash, this);
    }
}

void GtkWebWindow::on_splash_load_changed(WebKitLoadEvent event)
{
    if (event == WEBKIT_LOAD_FINISHED && !m_first_page_finished) {
        m_first_page_finished = true;
        m_runtime.first_page_loaded();
    }
    std::optional<PageLoadEvent> reported;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        reported = m_splash_tracker.step(EngineLoadStep::Started);
        break;
    case WEBKIT_LOAD_COMMITTED:
        reported = m_splash_tracker.step(EngineLoadStep::Committed);
        break;
    case WEBKIT_LOAD_FINISHED:
        reported = m_splash_tracker.step(EngineLoadStep::Finished);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
    if (reported == PageLoadEvent::Finished) {
        m_splash_loaded = true;
        update_splash_status();
    }
    if (!reported || m_splash_handed_off || !m_splash)
        return;
    // The first splash page's own load events reach the page-load hook as the window's: its
    // "finished" is what sends the window on to the app.
    m_splash_handed_off = reported == PageLoadEvent::Finished;
    auto page = parse_uri(webkit_web_view_get_uri(m_splash));
    if (page && m_hooks.page_load)
        m_hooks.page_load(*this, *reported, *page);
}

void GtkWebWindow::on_splash_process_terminated(WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    if (!m_first_page_finished) {
        on_web_process_terminated(reason);
        return;
    }
    // The web process both views share died while the splash was up: the app view hears of it
    // too and the supervisor decides about the app; the splash itself comes back at once.
    if (m_splash) {
        m_splash_loaded = false;
        m_splash_shown.clear();
        webkit_web_view_reload(m_splash);
    }
}

void GtkWebWindow::on_app_committed()
{
    carry_out(m_supervisor.committed(AppLoadSupervisor::Clock::now()));
}

void GtkWebWindow::on_app_painted()
{
    carry_out(m_supervisor.painted(AppLoadSupervisor::Clock::now()));
}

void GtkWebWindow::on_user_retry()
{
    carry_out(m_supervisor.user_retry(AppLoadSupervisor::Clock::now()));
}

void GtkWebWindow::on_network_changed(bool available)
{
    carry_out(m_supervisor.network_changed(available, AppLoadSupervisor::Clock::now()));
}

void GtkWebWindow::on_load_timer()
{
    carry_out(m_supervisor.timer_fired(AppLoadSupervisor::Clock::now()));
}

// The app's own load is the supervisor's while the splash covers the window. A page of the app
// that later fails to load a page of its own goes the engine's usual way, error page included.
gboolean GtkWebWindow::report_load_failure(GError const* error)
{
    if (!m_splash)
        return FALSE;
    carry_out(m_supervisor.load_failed(classify(error), AppLoadSupervisor::Clock::now()));
    return TRUE;
}

gboolean GtkWebWindow::on_tls_failed()
{
    if (!m_splash)
        return FALSE;
    // The certificate is never let through and the load never tried again in silence; returning
    // TRUE keeps the engine's own error page away. The "finished" that follows is not a load.
    static_cast<void>(m_load_tracker.step(EngineLoadStep::Failed));
    carry_out(m_supervisor.load_failed(LoadFailure::Certificate, AppLoadSupervisor::Clock::now()));
    return TRUE;
}

void GtkWebWindow::on_app_process_gone()
{
    carry_out(m_supervisor.web_process_gone(AppLoadSupervisor::Clock::now()));
}

void GtkWebWindow::carry_out(LoadSteps const& steps)
{
    if (!m_view)
        return;
    if (steps.stop_loading)
        webkit_web_view_stop_loading(m_view);
    if (steps.navigate_app && m_app_target)
        load(m_app_target->href());
    if (steps.reload)
        webkit_web_view_reload(m_view);
    if (steps.show_splash && !m_splash)
        create_splash(m_settings);
    if (steps.remove_splash)
        remove_splash();
    if (m_supervisor.state() == AppLoadSupervisor::State::WaitingRetry)
        watch_network();
    else if (m_supervisor.state() == AppLoadSupervisor::State::AppShown && m_network_handler)
        g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(m_network_handler, 0ul));
    update_splash_status();

    // One timer for the supervisor's next deadline; nothing runs while nothing is due.
    if (m_load_timer)
        g_source_remove(std::exchange(m_load_timer, 0u));
    if (auto const due = m_supervisor.wake_at()) {
        auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*due - AppLoadSupervisor::Clock::now());
        m_load_timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, wait.count())),
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkWebWindow*>(data);
                self->m_load_timer = 0;
                self->on_load_timer();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

// The splash page shows the status in its own look. While the shell only waits for the next try,
// the progress bar stands still: an idle wait should cost no CPU.
void GtkWebWindow::update_splash_status()
{
    if (!m_splash || !m_splash_loaded)
        return;
    auto const state = m_supervisor.state();
    bool const waiting = state == AppLoadSupervisor::State::WaitingRetry || state == AppLoadSupervisor::State::Insecure
        || state == AppLoadSupervisor::State::Stopped;
    std::string const shown = std::string(status_name(m_supervisor.status())) + (waiting ? ",waiting" : ",busy");
    if (shown == m_splash_shown)
        return;
    m_splash_shown = shown;
    std::string const script = std::string("window.quillfenSplash && window.quillfenSplash.setStatus('")
        + status_name(m_supervisor.status()) + "', " + (waiting ? "true" : "false") + ");";
    webkit_web_view_evaluate_javascript(m_splash, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace qf::gtk
