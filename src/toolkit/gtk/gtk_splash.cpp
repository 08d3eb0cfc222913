#include "toolkit/gtk/gtk_splash.h"

#include "toolkit/gtk/engine_load.h"
#include "toolkit/gtk/outside_drops.h"
#include "toolkit/gtk/web_context.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace qf::gtk {

namespace {

// The splash page's "Try again" and "Reload" buttons post to this handler.
constexpr char const* splash_handler = "quillfenSplash";

// The splash page's --bg for either scheme: the view's own background shows before the page's
// first frame, and white there would flash in a dark session.
constexpr char const* splash_background_light = "#ffffff";
constexpr char const* splash_background_dark = "#0a0a0f";

// How many connections to the app origin the splash opens ahead. The document goes on the
// connection the engine opens for the navigation itself; the style sheets, scripts and images it
// names then each want a connection of their own over HTTP/1.1, and two ready ones beside the
// document's serve them without a handshake. One more would crowd the six connections the network
// library allows a host: it opens a new one for every POST and, at six, waits or closes the idle
// ones, so that at a 100 ms round trip a page that posts early loaded 0.2 s later with three.
constexpr int preconnections = 2;

// A link element for each connection, added as the splash's document starts; the engine opens
// each one (its URLs differ, so none is taken for another's duplicate) and keeps it for the
// session's next requests to that origin.
std::string preconnect_script(std::string const& origin)
{
    return "(() => { const origin = " + nlohmann::json(origin).dump() + "; for (let i = 0; i < "
        + std::to_string(preconnections)
        + "; ++i) { const link = document.createElement('link'); link.rel = 'preconnect'; link.href = origin + "
          "'/?preconnect=' + i; document.documentElement.appendChild(link); } })();";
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

} // namespace

GtkSplash::GtkSplash(
    SplashOwner& owner, GtkOverlay* overlay, WebKitWebView* app_view, WebContext const& web, std::string page)
    : m_owner(owner)
    , m_page(std::move(page))
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, splash_handler);
    g_signal_connect(content, "script-message-received::quillfenSplash",
        G_CALLBACK(+[](WebKitUserContentManager*, gpointer, GtkSplash* self) { self->m_owner.splash_retry_pressed(); }),
        this);
    // The app's view keeps link pre-connection off (a click there must not open a connection to
    // a host it is never let through to); the splash has its own settings with it on, and
    // connects to the app origin alone.
    if (!web.app_origin().empty()) {
        WebKitUserScript* preconnect = webkit_user_script_new(preconnect_script(web.app_origin()).c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, preconnect);
        webkit_user_script_unref(preconnect);
    }

    // Related to the app's view: one web process for both, and the app's request leaves at once
    // instead of after a second process has started.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", app_view, "settings",
        web.splash_settings(), "user-content-manager", content, nullptr));
    g_object_unref(content); // the web view holds it now
    GdkRGBA background {};
    gdk_rgba_parse(&background, prefers_dark(GTK_WIDGET(overlay)) ? splash_background_dark : splash_background_light);
    webkit_web_view_set_background_color(m_view, &background);

    g_signal_connect(m_view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, GtkSplash* self) { self->on_load_changed(event); }),
        this);
    g_signal_connect(m_view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, GtkSplash* self) -> gboolean {
            self->m_tracker.fail();
            return FALSE;
        }),
        this);
    // The guard announces itself to whichever view's page the page process made first; both views
    // share that process.
    g_signal_connect(m_view, "user-message-received",
        G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, GtkSplash* self) -> gboolean {
            return self->m_owner.splash_user_message(message);
        }),
        this);
    g_signal_connect(m_view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkSplash* self) {
            self->m_owner.splash_process_terminated(reason);
        }),
        this);
    // The splash has nothing to offer in a context menu, and dropped files never open in it.
    g_signal_connect(m_view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, GtkSplash*) -> gboolean {
            return TRUE;
        }),
        this);
    refuse_outside_drops(GTK_WIDGET(m_view));

    gtk_overlay_add_overlay(overlay, GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    webkit_web_view_load_uri(m_view, m_page.c_str());
}

GtkSplash::~GtkSplash()
{
    if (!m_view)
        return;
    WebKitWebView* view = std::exchange(m_view, nullptr);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
    g_signal_handlers_disconnect_by_data(view, this);
    gtk_widget_destroy(GTK_WIDGET(view));
}

void GtkSplash::detach()
{
    if (!m_view)
        return;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_view), this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    m_view = nullptr;
}

std::optional<url::Url> GtkSplash::url() const
{
    return m_view ? parse_address(webkit_web_view_get_uri(m_view)) : std::nullopt;
}

void GtkSplash::on_load_changed(WebKitLoadEvent event)
{
    if (event == WEBKIT_LOAD_FINISHED)
        m_owner.splash_engine_finished();
    auto const step = to_load_step(event);
    auto const reported = step ? m_tracker.step(*step) : std::nullopt;
    if (reported == PageLoadEvent::Finished) {
        m_loaded = true;
        apply_status();
    }
    if (!reported || !m_view)
        return;
    if (auto page = url())
        m_owner.splash_page_load(*reported, *page);
}

void GtkSplash::show_status(LoadStatus status, bool waiting)
{
    m_wanted = std::string("'") + status_name(status) + "', " + (waiting ? "true" : "false");
    apply_status();
}

void GtkSplash::apply_status()
{
    if (!m_view || !m_loaded || m_wanted.empty() || m_wanted == m_shown)
        return;
    m_shown = m_wanted;
    std::string const script = "window.quillfenSplash && window.quillfenSplash.setStatus(" + m_shown + ");";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkSplash::reload()
{
    if (!m_view)
        return;
    m_loaded = false;
    m_shown.clear();
    m_tracker = {};
    webkit_web_view_load_uri(m_view, m_page.c_str());
}

} // namespace qf::gtk
