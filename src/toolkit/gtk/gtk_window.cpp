#include "toolkit/gtk/gtk_window.h"

#include "toolkit/gtk/bridge_transport.h"
#include "toolkit/gtk/context_menu.h"
#include "toolkit/gtk/downloads.h"
#include "toolkit/gtk/launch_presenter.h"
#include "toolkit/gtk/navigation_guard_host.h"
#include "toolkit/gtk/permission_prompter.h"
#include "toolkit/gtk/web_context.h"
#include "toolkit/gtk/window_icons.h"
#include "toolkit/navigation_guard.h"
#include "toolkit/subframe_permission_guard.h"

#include <algorithm>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>
#include <string_view>
#include <utility>

namespace qf::gtk {

namespace {

constexpr std::string_view destroyed_error = "the window has been destroyed";
constexpr char const* window_key = "quillfen-window";
constexpr char const* uri_list_target = "text/uri-list";

std::optional<url::Url> parse(char const* text)
{
    if (!text || !*text)
        return std::nullopt;
    return url::Url::parse(text);
}

std::int32_t to_physical(gint logical, int scale)
{
    return static_cast<std::int32_t>(logical) * scale;
}

std::uint32_t to_physical_size(gint logical, int scale)
{
    return logical > 0 ? static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale) : 0u;
}

// Rounded to the nearest logical pixel: a physical value that is no multiple of the scale comes
// back as close as the scale allows, never a pixel short on every round trip. Saturates: a size
// beyond what a gint holds (a state file may say 4000000000) becomes the largest one instead of
// overflowing the conversion.
gint to_logical(std::int64_t physical, int scale)
{
    double const logical = std::round(static_cast<double>(physical) / scale);
    return static_cast<gint>(std::clamp(logical, static_cast<double>(G_MININT), static_cast<double>(G_MAXINT)));
}

// A drag from another program that carries files or addresses. Drags that start inside the page
// (text, elements) keep working.
bool carries_outside_files(GdkDragContext* context)
{
    if (gtk_drag_get_source_widget(context))
        return false;
    GdkAtom const uri_list = gdk_atom_intern_static_string(uri_list_target);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list)
            return true;
    }
    return false;
}

std::optional<Position> to_optional(Result<Position> const& position)
{
    return position ? std::optional<Position>(*position) : std::nullopt;
}

bool is_wayland(GdkDisplay* display)
{
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

} // namespace

GtkWebWindow::GtkWebWindow(WindowOptions const& options, WindowEventSink& sink, RuntimeWatch& runtime)
    : m_label(options.label)
    , m_hooks(options.hooks)
    , m_sink(sink)
    , m_runtime(runtime)
    , m_requested_maximized(options.maximized)
{
}

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(
    WebContext& web, WindowOptions const& options, WindowEventSink& sink, GdkPixbuf* icon, RuntimeWatch& runtime)
{
    auto first_page = url::Url::parse(options.first_page);
    if (!first_page)
        return make_error("the first page is not a valid URL: " + options.first_page);

    std::unique_ptr<GtkWebWindow> window(new GtkWebWindow(options, sink, runtime));
    window->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->m_compositor_places = is_wayland(gtk_widget_get_display(window->m_window));
    GtkWindow* top = GTK_WINDOW(window->m_window);
    gtk_window_set_title(top, options.title.c_str());
    gtk_window_set_default_size(top, static_cast<gint>(std::lround(options.inner_size.width)),
        static_cast<gint>(std::lround(options.inner_size.height)));
    if (options.min_inner_size.width > 0 || options.min_inner_size.height > 0) {
        GdkGeometry geometry {};
        geometry.min_width = static_cast<gint>(std::lround(options.min_inner_size.width));
        geometry.min_height = static_cast<gint>(std::lround(options.min_inner_size.height));
        gtk_window_set_geometry_hints(top, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // The normal placement is centred on the monitor the window opens on; maximizing keeps it for
    // when the user restores the window.
    if (options.centered)
        gtk_window_set_position(top, GTK_WIN_POS_CENTER);
    if (options.maximized)
        gtk_window_maximize(top);
    if (icon)
        set_window_icons(top, icon);

    // The bridge's internal object comes first, so the services' scripts can use it; all of them
    // run at document start in top-level documents only, before the page's own scripts.
    window->m_content = webkit_user_content_manager_new();
    install_bridge_transport(window->m_content, *window, sink);
    for (auto const& source : options.top_frame_scripts) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window->m_content, script);
        webkit_user_script_unref(script);
    }
    {
        WebKitUserScript* guard = webkit_user_script_new(subframe_permission_guard_script.data(),
            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window->m_content, guard);
        webkit_user_script_unref(guard);
    }

    window->install_paint_report();

    window->m_view
        = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.context(), "user-content-manager",
            window->m_content, "settings", web.settings(), "website-policies", web.policies(), nullptr));
    g_object_unref(window->m_content); // the web view holds it now
    window->m_overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window->m_window), window->m_overlay);
    gtk_container_add(GTK_CONTAINER(window->m_overlay), GTK_WIDGET(window->m_view));
    gtk_widget_show(window->m_overlay);
    gtk_widget_show(GTK_WIDGET(window->m_view));
    // Keys reach the page without a click once the window is shown.
    gtk_window_set_focus(top, GTK_WIDGET(window->m_view));
    window->m_permissions = std::make_unique<PermissionPrompter>(
        PermissionPrompterOptions {
            .app_name = options.title, .app_origin = web.app_origin(), .file = web.permissions_file() },
        top);

    g_object_set_data(G_OBJECT(window->m_view), window_key, window.get());
    window->connect_signals();
    // The first page (the splash) goes into its own view above the app's.
    window->m_settings = web.settings();
    window->m_splash_page = first_page->href();
    window->create_splash(web.settings());
    return window;
}

GtkWebWindow::~GtkWebWindow()
{
    m_permissions.reset();
    if (!m_window)
        return;
    // The core let go of a window that is still open (the shell is ending): nothing may reach
    // the core from here on.
    disconnect_signals();
    end_web_process_after_fullscreen();
    gtk_widget_destroy(m_window);
}

void GtkWebWindow::connect_signals()
{
    // Every signal of the window and of its web view is wired here; each handler is a few lines
    // that translate and forward.
    g_signal_connect(m_window, "configure-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, GtkWebWindow* self) -> gboolean {
            self->on_configure(*event);
            return FALSE;
        }),
        this);
    g_signal_connect(m_window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, GtkWebWindow* self) -> gboolean {
            self->on_window_state(*event);
            return FALSE;
        }),
        this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkWebWindow* self) -> gboolean {
        self->on_map();
        return FALSE;
    }),
        this);
    // The close is never blocked: the core only learns that it was asked for.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkWebWindow* self) -> gboolean {
        self->on_delete();
        return FALSE;
    }),
        this);
    g_signal_connect(
        m_window, "destroy", G_CALLBACK(+[](GtkWidget*, GtkWebWindow* self) { self->on_destroy(); }), this);

    g_signal_connect(m_view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        GtkWebWindow* self) -> gboolean { return self->on_decide_policy(decision, type); }),
        this);
    // window.open: no second window is ever created.
    g_signal_connect(m_view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, GtkWebWindow* self) -> GtkWidget* {
            self->on_new_window(action);
            return nullptr;
        }),
        this);
    // The navigation guard in the page process: its readiness and the requests it kept in.
    g_signal_connect(m_view, "user-message-received",
        G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, GtkWebWindow* self) -> gboolean {
            return self->on_user_message(message);
        }),
        this);
    g_signal_connect(m_view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, GtkWebWindow* self) { self->on_load_changed(event); }),
        this);
    g_signal_connect(m_view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, GtkWebWindow* self) -> gboolean {
            return self->on_load_failed(uri, error);
        }),
        this);
    g_signal_connect(m_view, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, GtkWebWindow* self) -> gboolean {
            return self->on_tls_failed();
        }),
        this);
    g_signal_connect(m_view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkWebWindow* self) {
            self->on_web_process_terminated(reason);
        }),
        this);
    // Developer tools stay closed and no entry opens a second window: the menu keeps what the
    // core's rule keeps (the setting that enables the inspector is off as well).
    g_signal_connect(m_view, "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, GtkWebWindow*) -> gboolean {
                filter_context_menu(menu);
                return FALSE;
            }),
        this);
    // The page's full screen is the window's (the engine's default handlers fullscreen the
    // toplevel); the shell only notes it, so that Escape can also leave a full screen that the
    // page did not start (one restored from the state file).
    g_signal_connect(m_view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, GtkWebWindow* self) -> gboolean {
        self->m_page_fullscreen = true;
        self->m_page_used_fullscreen = true;
        return FALSE;
    }),
        this);
    g_signal_connect(m_view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, GtkWebWindow* self) -> gboolean {
        self->m_page_fullscreen = false;
        return FALSE;
    }),
        this);
    g_signal_connect(m_window, "key-press-event",
        G_CALLBACK(
            +[](GtkWidget*, GdkEventKey* event, GtkWebWindow* self) -> gboolean { return self->on_key_press(*event); }),
        this);
    g_signal_connect(m_view, "permission-request",
        G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, GtkWebWindow* self) -> gboolean {
            return self->m_permissions ? self->m_permissions->handle(view, request) : FALSE;
        }),
        this);
    g_signal_connect(m_view, "query-permission-state",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, GtkWebWindow* self) -> gboolean {
            return self->m_permissions ? self->m_permissions->query(query) : FALSE;
        }),
        this);
    // The inspector can also be asked for by the engine itself; it never opens.
    g_signal_connect(webkit_web_view_get_inspector(m_view), "open-window",
        G_CALLBACK(+[](WebKitWebInspector*, GtkWebWindow*) -> gboolean { return TRUE; }), this);
    // Files dropped from other programs never reach the page.
    g_signal_connect(m_view, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, GtkWebWindow* self) -> gboolean {
            return self->on_drag_motion(context, time);
        }),
        this);
    g_signal_connect(m_view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, GtkWebWindow* self) -> gboolean {
            return self->on_drag_drop(context, time);
        }),
        this);
    g_signal_connect(m_view, "drag-leave",
        G_CALLBACK(
            +[](GtkWidget*, GdkDragContext* context, guint, GtkWebWindow* self) { self->on_drag_leave(context); }),
        this);
}

GtkWebWindow* GtkWebWindow::from_view(WebKitWebView* view)
{
    return view ? static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(view), window_key)) : nullptr;
}

void GtkWebWindow::report(WindowEvent const& event)
{
    m_sink.window_event(*this, event);
}

void GtkWebWindow::disconnect_signals()
{
    stop_load_supervision();
    if (m_placement_idle)
        g_source_remove(std::exchange(m_placement_idle, 0u));
    if (m_view) {
        g_object_set_data(G_OBJECT(m_view), window_key, nullptr);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(m_view), this);
        g_signal_handlers_disconnect_by_data(m_view, this);
        uninstall_bridge_transport(m_content);
    }
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window, this);
}

// --- Handlers ---------------------------------------------------------------------------------

void GtkWebWindow::on_configure(GdkEventConfigure const&)
{
    // A window manager carries out one request in several steps, each with its own configure
    // event: openbox changes the frame's border and then its position when it maximizes, and the
    // position read between the two is a pixel off. Read once the burst is over, so that one
    // change is one move with its final position, and an in-between position never becomes the
    // "previous" one.
    m_configured_while_mapped = m_configured_while_mapped || m_mapped_once;
    if (m_placement_idle)
        return;
    m_placement_idle = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<GtkWebWindow*>(data);
            self->m_placement_idle = 0;
            self->read_placement();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkWebWindow::read_placement()
{
    // The event's size is the toplevel's, which under Wayland includes the title bar and shadow
    // that GTK draws itself; the content size is what the state file holds.
    auto size = inner_size();
    if (!size)
        return;
    // Under Wayland the window's "position" is only the shadow's offset in its own surface; the
    // compositor places the window and no move is ever the user's.
    auto position = m_compositor_places ? std::optional<Position> {} : to_optional(outer_position());
    // Before the first map the window system is still carrying out the placement asked for while
    // the window was hidden (a restored position, then maximized): reporting those steps would
    // overwrite the remembered normal placement with the maximized one.
    bool const report = std::exchange(m_configured_while_mapped, false);
    if (position && m_last_position != *position) {
        m_last_position = *position;
        if (report)
            m_sink.window_event(*this, WindowMoved { *position });
    }
    if (m_last_size != *size) {
        m_last_size = *size;
        if (report)
            m_sink.window_event(*this, WindowResized { *size });
    }
}

void GtkWebWindow::on_map()
{
    if (m_mapped_once)
        return;
    m_mapped_once = true;
    // The placement the window system settled on is where later moves are measured from. The
    // position is asked afresh: the last configure may have been read before the frame was in place.
    if (m_compositor_places)
        return;
    if (auto position = outer_position())
        m_last_position = *position;
}

void GtkWebWindow::on_window_state(GdkEventWindowState const& event)
{
    // Window managers drop the maximized state while a window is full screen and give it back
    // after; the window counts as maximized meanwhile, so a close in full screen keeps it.
    auto const state = event.new_window_state;
    if (!(state & GDK_WINDOW_STATE_FULLSCREEN) || (state & GDK_WINDOW_STATE_MAXIMIZED))
        m_maximized_beneath_fullscreen = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    m_state = state;
}

// WebKitGTK 2.50 ends the whole process with a null dereference when the view of a page that
// has ever been in full screen goes away while its web process still runs: the web process then
// reports its full-screen manager closed to a view that no longer exists. The page's own state is
// already with the network process (cookies, storage), so its web process is ended first.
void GtkWebWindow::end_web_process_after_fullscreen()
{
    if (m_page_used_fullscreen && m_view)
        webkit_web_view_terminate_web_process(m_view);
}

gboolean GtkWebWindow::on_key_press(GdkEventKey const& event)
{
    // A full screen the page started is left by the engine on Escape; one it did not start would
    // otherwise have no way out.
    if (event.keyval != GDK_KEY_Escape || m_page_fullscreen || !has_state(GDK_WINDOW_STATE_FULLSCREEN))
        return FALSE;
    gtk_window_unfullscreen(GTK_WINDOW(m_window));
    return TRUE;
}

void GtkWebWindow::on_delete()
{
    // The placement is recorded at the close: a change still waiting to be read comes first.
    if (m_placement_idle) {
        g_source_remove(std::exchange(m_placement_idle, 0u));
        read_placement();
    }
    m_sink.window_event(*this, WindowCloseRequested {});
}

void GtkWebWindow::on_destroy()
{
    disconnect_signals();
    end_web_process_after_fullscreen();
    m_permissions.reset();
    m_window = nullptr;
    m_view = nullptr;
    m_splash = nullptr;
    m_overlay = nullptr;
    m_content = nullptr;
    // The core drops this object when it hears of the destruction: this is the last use of it.
    m_sink.window_event(*this, WindowDestroyed {});
}

// WebKitGTK 2.50 asks for navigations of every frame alike and does not say which frame a
// navigation is for, and asks only once the request may be on its way. Network navigations of the
// top-level page are therefore decided by the navigation guard in the page process, before their
// requests leave it (on_user_message). What is left here: the user's gestures, which only this
// callback knows; about: pages, which fetch nothing; and top-level responses, so that local
// documents never replace the app and no page the window may not show is ever shown.
gboolean GtkWebWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (target && webkit_navigation_action_is_user_gesture(action)) {
            constexpr std::size_t remembered_gestures = 8;
            if (m_gesture_targets.size() == remembered_gestures)
                m_gesture_targets.pop_front();
            m_gesture_targets.emplace_back(target);
        }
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

gboolean GtkWebWindow::on_user_message(WebKitUserMessage* message)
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
        on_refused_request(read->target);
        break;
    }
    return TRUE;
}

void GtkWebWindow::on_refused_request(std::string const& target)
{
    // Decided afresh for every refused request, never from the step's remembered decision: a
    // second click on the same link may arrive before the engine reports its load as started.
    auto parsed = parse(target.c_str());
    if (!parsed || !m_hooks.navigation_decision)
        return;
    auto const decision = m_hooks.navigation_decision(*this, *parsed, take_initiator(target.c_str()));
    // The refused load fails next; its failure is not decided again.
    m_decided_target = target;
    m_decided_refused = decision == NavigationDecision::Refuse;
}

NavigationDecision GtkWebWindow::decide_top_level(char const* target)
{
    if (!target)
        return NavigationDecision::Allow;
    if (m_decided_target == target)
        return m_decided_refused ? NavigationDecision::Refuse : NavigationDecision::Allow;
    auto parsed = parse(target);
    if (!parsed || !m_hooks.navigation_decision)
        return NavigationDecision::Allow;
    auto const decision = m_hooks.navigation_decision(*this, *parsed, take_initiator(target));
    m_decided_target = target;
    m_decided_refused = decision == NavigationDecision::Refuse;
    return decision;
}

NavigationInitiator GtkWebWindow::take_initiator(char const* target)
{
    auto const found = std::find(m_gesture_targets.begin(), m_gesture_targets.end(), target);
    if (found == m_gesture_targets.end())
        return NavigationInitiator::Page;
    m_gesture_targets.erase(found);
    return NavigationInitiator::UserGesture;
}

void GtkWebWindow::on_new_window(WebKitNavigationAction* action)
{
    if (!action || !m_hooks.new_window_requested)
        return;
    auto const initiator = webkit_navigation_action_is_user_gesture(action) ? NavigationInitiator::UserGesture
                                                                            : NavigationInitiator::Page;
    if (auto target = parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
        m_hooks.new_window_requested(*this, *target, initiator);
}

void GtkWebWindow::on_load_changed(WebKitLoadEvent event)
{
    if (event == WEBKIT_LOAD_STARTED) {
        // A new top-level navigation: its steps are decided afresh.
        m_decided_target.reset();
        m_decided_refused = false;
    }
    if (event == WEBKIT_LOAD_COMMITTED)
        leave_local_document();
    if (event == WEBKIT_LOAD_FINISHED && !m_first_page_finished) {
        m_first_page_finished = true;
        m_runtime.first_page_loaded();
    }
    if (event == WEBKIT_LOAD_COMMITTED)
        on_app_committed();
    std::optional<PageLoadEvent> reported;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        reported = m_load_tracker.step(EngineLoadStep::Started);
        break;
    case WEBKIT_LOAD_COMMITTED:
        reported = m_load_tracker.step(EngineLoadStep::Committed);
        break;
    case WEBKIT_LOAD_FINISHED:
        // After a failed or refused load the engine also says "finished", with the address of the
        // page that stayed; the tracker tells that from a real load.
        reported = m_load_tracker.step(EngineLoadStep::Finished);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
    if (!reported)
        return;
    auto page = parse(webkit_web_view_get_uri(m_view));
    if (page && m_hooks.page_load)
        m_hooks.page_load(*this, *reported, *page);
}

gboolean GtkWebWindow::on_load_failed(char const* uri, GError* error)
{
    // A failure is never reported by itself: it only keeps the load from counting as finished.
    static_cast<void>(m_load_tracker.step(EngineLoadStep::Failed));
    // A request the guard kept in: already handed on, the page stays, no error page.
    if (is_refused_request_address(uri))
        return TRUE;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    // A target the decision refused stays off screen: the window keeps its page, no error page.
    // A target it has not seen yet (the engine could not even start loading it) is decided now.
    if (decide_top_level(uri) == NavigationDecision::Refuse)
        return TRUE;
    // Any other failure of the top-level page (refused or reset connection, unknown host, an
    // untrusted certificate) while the splash covers the window: the engine's error page is never
    // shown and the supervisor decides whether the app is asked for again.
    return report_load_failure(error);
}

void GtkWebWindow::leave_local_document()
{
    // A document that fetched nothing replaced the app although no rule let it (a top-level
    // about:srcdoc, which cannot be refused without emptying srcdoc frames): the app comes back
    // from the history, with its state when the engine kept it.
    char const* page = webkit_web_view_get_uri(m_view);
    if (page && is_refused_local_response(page) && webkit_web_view_can_go_back(m_view))
        webkit_web_view_go_back(m_view);
}

void GtkWebWindow::on_web_process_terminated(WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    if (m_first_page_finished) {
        // The page had loaded: reloaded, unless it keeps dying.
        on_app_process_gone();
        return;
    }
    if (std::exchange(m_runtime_failed, true))
        return;
    // The web process never got as far as the first page: the runtime is unusable.
    m_runtime.web_process_failed(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
            ? "the web process exceeded its memory limit"
            : "the web process ended before the first page had loaded");
}

gboolean GtkWebWindow::on_drag_motion(GdkDragContext* context, guint time)
{
    if (!carries_outside_files(context))
        return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean GtkWebWindow::on_drag_drop(GdkDragContext* context, guint time)
{
    if (!carries_outside_files(context))
        return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

gboolean GtkWebWindow::on_drag_leave(GdkDragContext* context)
{
    // The page never saw this drag enter.
    if (carries_outside_files(context))
        g_signal_stop_emission_by_name(m_view, "drag-leave");
    return FALSE;
}

// --- Requests and queries ---------------------------------------------------------------------

Result<void> GtkWebWindow::check_alive() const
{
    if (!m_window)
        return make_error(std::string(destroyed_error));
    return {};
}

int GtkWebWindow::scale() const
{
    return m_window ? std::max(1, gtk_widget_get_scale_factor(m_window)) : 1;
}

bool GtkWebWindow::has_state(GdkWindowState flag) const
{
    return m_state && (*m_state & flag) != 0;
}

std::optional<url::Url> GtkWebWindow::url() const
{
    if (!m_view)
        return std::nullopt;
    // Until the app view has a page, the window shows the splash page.
    if (auto page = parse(webkit_web_view_get_uri(m_view)))
        return page;
    return m_splash ? parse(webkit_web_view_get_uri(m_splash)) : std::nullopt;
}

void GtkWebWindow::load(std::string const& address)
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

Result<void> GtkWebWindow::navigate(url::Url const& target)
{
    if (auto alive = check_alive(); !alive)
        return alive;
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
    return {};
}

Result<void> GtkWebWindow::show()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    gtk_widget_show(m_window);
    return {};
}

Result<void> GtkWebWindow::set_focus()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    // A hidden window is not shown by a focus request.
    if (gtk_widget_get_visible(m_window))
        gtk_window_present(GTK_WINDOW(m_window));
    return {};
}

Result<void> GtkWebWindow::activate(LaunchActivation const& activation)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    if (gtk_widget_get_visible(m_window))
        present_for_launch(GTK_WINDOW(m_window), activation);
    return {};
}

Result<void> GtkWebWindow::cancel_download(std::uint64_t download)
{
    if (!gtk::cancel_download(download))
        return make_error("no such download");
    return {};
}

Result<void> GtkWebWindow::close()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    gtk_window_close(GTK_WINDOW(m_window));
    return {};
}

Result<bool> GtkWebWindow::is_maximized() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    // Until the window system has reported a state, the window is what it was asked to be.
    if (!m_state)
        return m_requested_maximized;
    return has_state(GDK_WINDOW_STATE_FULLSCREEN) ? m_maximized_beneath_fullscreen
                                                  : has_state(GDK_WINDOW_STATE_MAXIMIZED);
}

Result<bool> GtkWebWindow::is_minimized() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return has_state(GDK_WINDOW_STATE_ICONIFIED);
}

Result<bool> GtkWebWindow::is_visible() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return gtk_widget_get_visible(m_window) != FALSE;
}

Result<bool> GtkWebWindow::is_decorated() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return gtk_window_get_decorated(GTK_WINDOW(m_window)) != FALSE;
}

Result<bool> GtkWebWindow::is_fullscreen() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return has_state(GDK_WINDOW_STATE_FULLSCREEN);
}

Result<Size> GtkWebWindow::inner_size() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    int const factor = scale();
    gint width = 0;
    gint height = 0;
    // The content size in both directions: gtk_window_get_size leaves out what GTK draws around
    // the content under Wayland (title bar, shadow), as gtk_window_resize does when it applies
    // a size. The toplevel's allocation would include them, and the window would grow at every
    // start.
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return Size { to_physical_size(width, factor), to_physical_size(height, factor) };
}

Result<Position> GtkWebWindow::outer_position() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    // The compositor keeps positions to itself: the position last given is handed back, so a
    // placement written under X11 keeps its position through a Wayland session.
    if (m_compositor_places)
        return m_given_position;
    int const factor = scale();
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    return Position { to_physical(x, factor), to_physical(y, factor) };
}

Result<void> GtkWebWindow::set_inner_size(Size size)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (size.width == 0 || size.height == 0)
        return make_error("a window size must not be empty");
    int const factor = scale();
    // A new size is a normal-state size: a maximized window is restored first, so the size
    // applies now instead of when the user unmaximizes.
    m_requested_maximized = false;
    gtk_window_unmaximize(GTK_WINDOW(m_window));
    gtk_window_resize(GTK_WINDOW(m_window), std::max(1, to_logical(size.width, factor)),
        std::max(1, to_logical(size.height, factor)));
    return {};
}

Result<void> GtkWebWindow::set_outer_position(Position position)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (m_compositor_places) {
        m_given_position = position;
        return {};
    }
    int const factor = scale();
    gtk_window_move(GTK_WINDOW(m_window), to_logical(position.x, factor), to_logical(position.y, factor));
    return {};
}

Result<void> GtkWebWindow::maximize()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    m_requested_maximized = true;
    gtk_window_maximize(GTK_WINDOW(m_window));
    return {};
}

Result<void> GtkWebWindow::set_fullscreen(bool on)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (on)
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    else
        gtk_window_unfullscreen(GTK_WINDOW(m_window));
    return {};
}

Result<void> GtkWebWindow::set_decorated(bool on)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    gtk_window_set_decorated(GTK_WINDOW(m_window), on ? TRUE : FALSE);
    return {};
}

Result<std::vector<Monitor>> GtkWebWindow::monitors() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    GdkDisplay* display = gtk_widget_get_display(m_window);
    std::vector<Monitor> result;
    int const count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor)
            continue;
        GdkRectangle bounds {};
        gdk_monitor_get_geometry(monitor, &bounds);
        int const factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
        result.push_back(Monitor { { to_physical(bounds.x, factor), to_physical(bounds.y, factor) },
            { to_physical_size(bounds.width, factor), to_physical_size(bounds.height, factor) },
            static_cast<double>(factor) });
    }
    return result;
}

} // namespace qf::gtk
