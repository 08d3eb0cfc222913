#include "toolkit/gtk/gtk_web_view.h"

#include "toolkit/error_page.h"
#include "toolkit/gtk/bridge_transport.h"
#include "toolkit/gtk/context_menu.h"
#include "toolkit/gtk/engine_load.h"
#include "toolkit/gtk/navigation_guard_host.h"
#include "toolkit/gtk/outside_drops.h"
#include "toolkit/gtk/permission_prompter.h"
#include "toolkit/gtk/shell_keys.h"
#include "toolkit/gtk/web_context.h"
#include "toolkit/navigation_guard.h"
#include "toolkit/subframe_permission_guard.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace qf::gtk {

namespace {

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

// What the engine's error says about the app's load; the core decides what follows from it.
// Cancellations are the shell's own stops or a navigation that replaced the load.
LoadError read_load_error(GError const* error)
{
    if (!error)
        return LoadError::Network;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return LoadError::Cancelled;
    if (error->domain == WEBKIT_POLICY_ERROR)
        return LoadError::PolicyRefused;
    if (error->domain == G_TLS_ERROR) {
        switch (error->code) {
        case G_TLS_ERROR_BAD_CERTIFICATE:
            return LoadError::CertificateRejected;
        // "Peer failed to perform TLS handshake": the server closed the connection or answered
        // in plain text while the handshake was under way.
        case G_TLS_ERROR_NOT_TLS:
        case G_TLS_ERROR_EOF:
            return LoadError::TlsHandshakeCut;
        default:
            return LoadError::TlsFailed;
        }
    }
    if (!g_network_monitor_get_network_available(g_network_monitor_get_default()))
        return LoadError::Offline;
    if (error->domain == G_RESOLVER_ERROR)
        return LoadError::HostNotFound;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
            return LoadError::ConnectionRefused;
        case G_IO_ERROR_TIMED_OUT:
            return LoadError::TimedOut;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
            return LoadError::Offline;
        // "Connection terminated unexpectedly": the response ended before its announced length.
        case G_IO_ERROR_PARTIAL_INPUT:
        case G_IO_ERROR_BROKEN_PIPE:
            return LoadError::ConnectionCut;
        default:
            break;
        }
    }
    return LoadError::Network;
}

} // namespace

GtkWebView::GtkWebView(Window& window, WindowOptions const& options, WindowEventSink& sink, RuntimeWatch& runtime,
    WebContext& web, GtkWindow* top, GtkOverlay* overlay, url::Url const& first_page)
    : m_window(window)
    , m_hooks(options.hooks)
    , m_sink(sink)
    , m_runtime(runtime)
    , m_top(top)
    , m_overlay(overlay)
    , m_web(web)
    , m_splash_page(first_page.href())
{
    // The bridge's internal object comes first, so the services' scripts can use it; all of them
    // run at document start in top-level documents only, before the page's own scripts.
    m_content = webkit_user_content_manager_new();
    install_bridge_transport(m_content, window, *this, sink);
    for (auto const& source : options.top_frame_scripts) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        webkit_user_script_unref(script);
    }
    {
        WebKitUserScript* guard = webkit_user_script_new(subframe_permission_guard_script.data(),
            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, guard);
        webkit_user_script_unref(guard);
    }
    install_paint_report();

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.context(), "user-content-manager",
        m_content, "settings", web.settings(), "website-policies", web.policies(), nullptr));
    g_object_unref(m_content); // the web view holds it now
    gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    // Keys reach the page without a click once the window is shown.
    gtk_window_set_focus(m_top, GTK_WIDGET(m_view));
    m_permissions = std::make_unique<PermissionPrompter>(
        PermissionPrompterOptions {
            .app_name = options.title, .app_origin = web.app_origin(), .file = web.permissions_file() },
        m_top);
    connect_signals();
    m_keys = std::make_unique<ShellKeys>(m_view, m_overlay, [this] { return !m_splash; });
    // The first page (the splash) goes into its own view above the app's.
    create_splash();
}

GtkWebView::~GtkWebView()
{
    detach();
}

void GtkWebView::connect_signals()
{
    // Every signal of the app's web view is wired here; each handler is a few lines that
    // translate and forward.
    g_signal_connect(m_view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        GtkWebView* self) -> gboolean { return self->on_decide_policy(decision, type); }),
        this);
    // window.open: no second window is ever created.
    g_signal_connect(m_view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, GtkWebView* self) -> GtkWidget* {
            self->on_new_window(action);
            return nullptr;
        }),
        this);
    // The navigation guard in the page process: its readiness and the requests it kept in.
    g_signal_connect(m_view, "user-message-received",
        G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, GtkWebView* self) -> gboolean {
            return self->on_user_message(message);
        }),
        this);
    g_signal_connect(m_view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, GtkWebView* self) { self->on_load_changed(event); }),
        this);
    g_signal_connect(m_view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, GtkWebView* self) -> gboolean {
            return self->on_load_failed(event, uri, error);
        }),
        this);
    g_signal_connect(m_view, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                        GtkWebView* self) -> gboolean { return self->on_tls_failed(uri); }),
        this);
    g_signal_connect(m_view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkWebView* self) {
            self->on_web_process_terminated(reason);
        }),
        this);
    // Developer tools stay closed and no entry opens a second window: the menu keeps what the
    // core's rule keeps (the setting that enables the inspector is off as well).
    g_signal_connect(m_view, "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, GtkWebView*) -> gboolean {
                filter_context_menu(menu);
                return FALSE;
            }),
        this);
    // The page's full screen is the window's (the engine's default handlers fullscreen the
    // toplevel); the shell only notes it, so that Escape can also leave a full screen that the
    // page did not start (one restored from the state file).
    g_signal_connect(m_view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, GtkWebView* self) -> gboolean {
        self->m_page_fullscreen = true;
        self->m_page_used_fullscreen = true;
        return FALSE;
    }),
        this);
    g_signal_connect(m_view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, GtkWebView* self) -> gboolean {
        self->m_page_fullscreen = false;
        return FALSE;
    }),
        this);
    g_signal_connect(m_view, "permission-request",
        G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, GtkWebView* self) -> gboolean {
            return self->m_permissions ? self->m_permissions->handle(view, request) : FALSE;
        }),
        this);
    g_signal_connect(m_view, "query-permission-state",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, GtkWebView* self) -> gboolean {
            return self->m_permissions ? self->m_permissions->query(query) : FALSE;
        }),
        this);
    // The inspector can also be asked for by the engine itself; it never opens.
    g_signal_connect(webkit_web_view_get_inspector(m_view), "open-window",
        G_CALLBACK(+[](WebKitWebInspector*, GtkWebView*) -> gboolean { return TRUE; }), this);
    refuse_outside_drops(GTK_WIDGET(m_view));
}

void GtkWebView::detach()
{
    m_permissions.reset();
    m_keys.reset();
    if (!m_view)
        return;
    stop_load_supervision();
    if (m_death_idle)
        g_source_remove(std::exchange(m_death_idle, 0u));
    if (m_splash)
        m_splash->detach();
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(m_view), this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    uninstall_bridge_transport(m_content);
    end_web_process_after_fullscreen();
    m_splash.reset();
    m_view = nullptr;
    m_content = nullptr;
    m_overlay = nullptr;
    m_top = nullptr;
}

// WebKitGTK 2.50 ends the whole process with a null dereference when the view of a page that
// has ever been in full screen goes away while its web process still runs: the web process then
// reports its full-screen manager closed to a view that no longer exists. The page's own state is
// already with the network process (cookies, storage), so its web process is ended first.
void GtkWebView::end_web_process_after_fullscreen()
{
    if (m_page_used_fullscreen && m_view)
        webkit_web_view_terminate_web_process(m_view);
}

std::optional<url::Url> GtkWebView::url() const
{
    if (!m_view)
        return std::nullopt;
    // Until the app view has a page, the window shows the splash page.
    if (auto page = parse_address(webkit_web_view_get_uri(m_view)))
        return page;
    return m_splash ? m_splash->url() : std::nullopt;
}

void GtkWebView::grab_focus()
{
    if (m_view)
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

// --- Navigation decisions --------------------------------------------------------------------

// WebKitGTK 2.50 asks for navigations of every frame alike and does not say which frame a
// navigation is for, and asks only once the request may be on its way. Network navigations of the
// top-level page are therefore decided by the navigation guard in the page process, before their
// requests leave it (on_user_message). What is left here: the user's gestures, which only this
// callback knows; about: pages, which fetch nothing; and top-level responses, so that local
// documents never replace the app and no page the window may not show is ever shown.
gboolean GtkWebView::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (target && webkit_navigation_action_is_user_gesture(action))
            m_navigations.gesture(target);
        if (target && is_refused_local_navigation(target)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // A link aimed at a new window: never a second window.
        on_new_window(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        char const* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // A local document the engine would show is refused; one it would not show is a download
        // (a blob the app saves), which goes on.
        if (target && is_refused_local_response(target)) {
            if (!webkit_response_policy_decision_is_mime_type_supported(response))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Behind the guard: should a request have left anyway, its page is still not shown.
        if (decide_top_level(target) == NavigationDecision::Refuse) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

NavigationMemory::Decide GtkWebView::decision_hook()
{
    if (!m_hooks.navigation_decision)
        return {};
    return [this](url::Url const& target, NavigationInitiator initiator) {
        return m_hooks.navigation_decision(m_window, target, initiator);
    };
}

NavigationDecision GtkWebView::decide_top_level(char const* target)
{
    return target ? m_navigations.decide(target, decision_hook()) : NavigationDecision::Allow;
}

gboolean GtkWebView::on_user_message(WebKitUserMessage* message)
{
    auto const read = read_guard_message(message);
    if (!read)
        return FALSE;
    switch (read->kind) {
    case GuardMessage::Kind::Ready:
        if (!m_guard_ready) {
            m_guard_ready = true;
            if (auto held = std::exchange(m_held_navigation, std::nullopt))
                webkit_web_view_load_uri(m_view, held->c_str());
        }
        break;
    case GuardMessage::Kind::Refused:
        // The refused load fails next; its failure is not decided again.
        m_navigations.decide_kept_request(read->target, decision_hook());
        break;
    }
    return TRUE;
}

void GtkWebView::on_new_window(WebKitNavigationAction* action)
{
    if (!action || !m_hooks.new_window_requested)
        return;
    auto const initiator = webkit_navigation_action_is_user_gesture(action) ? NavigationInitiator::UserGesture
                                                                            : NavigationInitiator::Page;
    if (auto target = parse_address(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
        m_hooks.new_window_requested(m_window, *target, initiator);
}

// --- Page loads ------------------------------------------------------------------------------

void GtkWebView::load(std::string const& address)
{
    // Fail closed: without the guard in the page process, a network load could go anywhere.
    if (!m_guard_ready && (address.starts_with("https:") || address.starts_with("http:"))) {
        // Once a page has loaded, the guard would have announced itself: it did not load. The
        // address is not printed, since it may carry a sign-in token.
        if (m_first_page_finished)
            g_warning("the navigation guard did not start in the page process: no network address is loaded");
        m_held_navigation = address;
        return;
    }
    webkit_web_view_load_uri(m_view, address.c_str());
}

void GtkWebView::navigate(url::Url const& target)
{
    if (!m_view)
        return;
    // While the splash covers the window, this is the app being asked for: the supervisor keeps
    // the load alive until the app has painted.
    std::optional<LoadSteps> steps;
    if (m_splash) {
        m_app_target = target;
        steps = m_supervisor.app_requested(AppLoadSupervisor::Clock::now());
        // Whatever asked first (a deep link on the first command line, or the splash's own hand-
        // over) decides where the window goes: the splash's later "finished" must not send it on.
        m_splash_handed_off = true;
    }
    load(target.href());
    if (steps)
        carry_out(*steps);
}

void GtkWebView::on_load_changed(WebKitLoadEvent event)
{
    if (event == WEBKIT_LOAD_STARTED) {
        // A new top-level navigation: its steps are decided afresh.
        m_navigations.navigation_started();
    }
    if (event == WEBKIT_LOAD_COMMITTED && m_keys)
        m_keys->page_committed();
    if (event == WEBKIT_LOAD_COMMITTED)
        leave_local_document();
    if (event == WEBKIT_LOAD_FINISHED)
        note_first_page();
    if (event == WEBKIT_LOAD_COMMITTED)
        carry_out(m_supervisor.committed(AppLoadSupervisor::Clock::now()));
    auto const step = to_load_step(event);
    auto const reported = step ? m_load_tracker.step(*step) : std::nullopt;
    if (!reported || !m_view)
        return;
    auto page = parse_address(webkit_web_view_get_uri(m_view));
    if (page && m_hooks.page_load)
        m_hooks.page_load(m_window, *reported, *page);
}

gboolean GtkWebView::on_load_failed(WebKitLoadEvent event, char const* uri, GError* error)
{
    // A failure is never reported by itself: it only keeps the load from counting as finished.
    m_load_tracker.fail();
    // A request the guard kept in: already handed on, the page stays, no error page.
    if (is_refused_request_address(uri))
        return TRUE;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    // A redirect of the top-level load to about: or data: is refused by the engine only after it
    // committed an empty page in place of the app: the app comes back from the history.
    if (is_refused_local_response(uri)
        && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
        if (webkit_web_view_can_go_back(m_view))
            webkit_web_view_go_back(m_view);
        return TRUE;
    }
    // A target the decision refused stays off screen: the window keeps its page, no error page.
    // A target it has not seen yet (the engine could not even start loading it) is decided now.
    if (decide_top_level(uri) == NavigationDecision::Refuse)
        return TRUE;
    // Any other failure of the top-level page (refused or reset connection, unknown host, an
    // untrusted certificate) while the splash covers the window: the engine's error page is never
    // shown and the supervisor decides whether the app is asked for again. Once the app is on
    // screen, the shell's error page takes its place.
    if (report_load_failure(error))
        return TRUE;
    return show_error_page(read_load_error(error), uri, event == WEBKIT_LOAD_COMMITTED);
}

void GtkWebView::leave_local_document()
{
    // A document that fetched nothing replaced the app although no rule let it (a top-level
    // about:srcdoc, which cannot be refused without emptying srcdoc frames): the app comes back
    // from the history, with its state when the engine kept it.
    char const* page = webkit_web_view_get_uri(m_view);
    if (page && is_refused_local_response(page) && webkit_web_view_can_go_back(m_view))
        webkit_web_view_go_back(m_view);
}

// --- Deaths of the web process ---------------------------------------------------------------

void GtkWebView::on_web_process_terminated(WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    m_app_process_died = true;
    process_died(reason);
}

void GtkWebView::process_died(WebKitWebProcessTerminationReason reason)
{
    m_death_reason = reason;
    // The engine tells every view of the process in one go: one death, handled once.
    if (m_death_idle)
        return;
    m_death_idle = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<GtkWebView*>(data);
            self->m_death_idle = 0;
            self->on_web_process_gone();
            return G_SOURCE_REMOVE;
        },
        this);
}

// A web process that ends, however early, is a crash of a runtime that ran: the page is loaded
// again under the crash-loop guard. Only a runtime that keeps dying before the app could be asked
// for cannot run here.
void GtkWebView::on_web_process_gone()
{
    bool const splash_died = std::exchange(m_splash_process_died, false);
    bool const app_died = std::exchange(m_app_process_died, false);
    // The splash comes back at once. In the first moments the splash's view may not be the one
    // told.
    if ((splash_died || !m_first_page_finished) && m_splash)
        m_splash->reload();
    // Once a page has loaded, a splash of its own process is all that was lost. Before, the app's
    // view may not have a process of its own to report.
    if (!app_died && m_first_page_finished)
        return;
    auto const steps = m_supervisor.web_process_gone(AppLoadSupervisor::Clock::now());
    if (!steps.runtime_unusable) {
        carry_out(steps);
        return;
    }
    if (std::exchange(m_runtime_failed, true))
        return;
    m_runtime.web_process_failed(m_death_reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
            ? "the web process exceeded its memory limit"
            : "the web process kept ending before the first page had loaded");
}

// --- The splash and the app's load -----------------------------------------------------------

void GtkWebView::create_splash()
{
    SplashOwner& owner = *this;
    m_splash = std::make_unique<GtkSplash>(owner, m_overlay, m_view, m_web, m_splash_page);
}

void GtkWebView::remove_splash()
{
    if (!m_splash)
        return;
    m_splash.reset();
    // Keys go to the app from now on, without a click.
    if (m_top && m_view)
        gtk_window_set_focus(m_top, GTK_WIDGET(m_view));
}

void GtkWebView::install_paint_report()
{
    webkit_user_content_manager_register_script_message_handler_in_world(m_content, paint_handler, paint_world);
    g_signal_connect(m_content, "script-message-received::quillfenPaint",
        G_CALLBACK(+[](WebKitUserContentManager*, gpointer, GtkWebView* self) {
            self->carry_out(self->m_supervisor.painted(AppLoadSupervisor::Clock::now()));
        }),
        this);
    WebKitUserScript* script = webkit_user_script_new_for_world(paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, paint_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
}

// Watched only once the app could not be reached: a start that succeeds never sets up the monitor.
void GtkWebView::watch_network()
{
    if (m_network_handler)
        return;
    m_network_handler = g_signal_connect(g_network_monitor_get_default(), "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean available, GtkWebView* self) {
            self->carry_out(self->m_supervisor.network_changed(available != FALSE, AppLoadSupervisor::Clock::now()));
        }),
        this);
}

void GtkWebView::stop_load_supervision()
{
    if (m_load_timer)
        g_source_remove(std::exchange(m_load_timer, 0u));
    if (m_network_handler)
        g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(m_network_handler, 0ul));
    if (m_error_network_handler)
        g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(m_error_network_handler, 0ul));
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content, this);
}

void GtkWebView::splash_engine_finished()
{
    note_first_page();
}

// Whichever view's load the engine finishes first (the splash's, as a rule) shows that the
// engine runs.
void GtkWebView::note_first_page()
{
    if (m_first_page_finished)
        return;
    m_first_page_finished = true;
    m_runtime.first_page_loaded();
}

void GtkWebView::splash_page_load(PageLoadEvent event, url::Url const& page)
{
    if (event == PageLoadEvent::Finished)
        update_splash_status();
    if (m_splash_handed_off || !m_splash)
        return;
    // The first splash page's own load events reach the page-load hook as the window's: its
    // "finished" is what sends the window on to the app.
    m_splash_handed_off = event == PageLoadEvent::Finished;
    if (m_hooks.page_load)
        m_hooks.page_load(m_window, event, page);
}

void GtkWebView::splash_retry_pressed()
{
    carry_out(m_supervisor.user_retry(AppLoadSupervisor::Clock::now()));
}

gboolean GtkWebView::splash_user_message(WebKitUserMessage* message)
{
    return on_user_message(message);
}

void GtkWebView::splash_process_terminated(WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    m_splash_process_died = true;
    process_died(reason);
}

// The app's own load is the supervisor's while the splash covers the window. A page of the app
// that later fails to load goes to the shell's error page (show_error_page).
gboolean GtkWebView::report_load_failure(GError const* error)
{
    if (!m_splash)
        return FALSE;
    carry_out(m_supervisor.load_failed(classify(read_load_error(error)), AppLoadSupervisor::Clock::now()));
    return TRUE;
}

gboolean GtkWebView::on_tls_failed(char const* uri)
{
    // Once the app is shown: the error page, which offers no way past the certificate.
    if (!m_splash) {
        m_load_tracker.fail();
        return show_error_page(LoadError::CertificateRejected, uri, false);
    }
    // The certificate is never let through and the load never tried again in silence; returning
    // TRUE keeps the engine's own error page away. The "finished" that follows is not a load.
    m_load_tracker.fail();
    carry_out(m_supervisor.load_failed(classify(LoadError::CertificateRejected), AppLoadSupervisor::Clock::now()));
    return TRUE;
}

void GtkWebView::carry_out(LoadSteps const& steps)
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
        create_splash();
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
                auto* self = static_cast<GtkWebView*>(data);
                self->m_load_timer = 0;
                self->carry_out(self->m_supervisor.timer_fired(AppLoadSupervisor::Clock::now()));
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

// The splash page shows the status in its own look. While the shell only waits for the next try,
// the progress bar stands still: an idle wait should cost no CPU.
void GtkWebView::update_splash_status()
{
    if (!m_splash)
        return;
    auto const state = m_supervisor.state();
    bool const waiting = state == AppLoadSupervisor::State::WaitingRetry || state == AppLoadSupervisor::State::Insecure
        || state == AppLoadSupervisor::State::Stopped;
    m_splash->show_status(m_supervisor.status(), waiting);
}

// --- The error page -------------------------------------------------------------------------

// A failure after the document committed (a response cut short) leaves the broken page as the
// history entry: the error page replaces it, so "Back" goes to the page before. One before the
// commit leaves the page the user came from: the error page comes after it. A new failure while
// the error page is shown (its "Try again") replaces it as well.
gboolean GtkWebView::show_error_page(LoadError error, char const* uri, bool committed)
{
    if (!m_view || !uri || is_error_page(uri))
        return FALSE;
    char const* shown = webkit_web_view_get_uri(m_view);
    bool const replace = committed || (shown && is_error_page(shown));
    // In place of the broken entry, "Back" reaches what lies behind it; after the page on screen,
    // it reaches that page.
    bool const can_go_back = replace ? webkit_web_view_can_go_back(m_view) != FALSE : shown && *shown;
    auto const address = error_page_address(error, uri, m_web.app_origin(), can_go_back);
    if (!address)
        return FALSE;
    watch_network_for_error_page();
    if (replace) {
        // The address is percent-encoded throughout: no quote or backslash ends the literal.
        std::string const script = "location.replace(\"" + *address + "\")";
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        load(*address);
    }
    return TRUE;
}

// The error page tries again by itself when the network comes back, as the splash does; it keeps
// the decision of what to load (only an address on the app's origin) in the page's own retry.
void GtkWebView::watch_network_for_error_page()
{
    if (m_error_network_handler)
        return;
    m_error_network_handler = g_signal_connect(g_network_monitor_get_default(), "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean available, GtkWebView* self) {
            if (!available || !self->m_view)
                return;
            char const* shown = webkit_web_view_get_uri(self->m_view);
            if (shown && is_error_page(shown))
                webkit_web_view_evaluate_javascript(self->m_view,
                    "window.quillfenErrorPage && window.quillfenErrorPage.retry()", -1, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
        }),
        this);
}

} // namespace qf::gtk
