#include "toolkit/gtk/gtk_window.h"

#include "toolkit/gtk/downloads.h"
#include "toolkit/gtk/launch_presenter.h"
#include "toolkit/gtk/window_icons.h"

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

GtkWebWindow::GtkWebWindow(WindowOptions const& options, WindowEventSink& sink)
    : m_label(options.label)
    , m_sink(sink)
    , m_requested_maximized(options.maximized)
{
}

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(
    WebContext& web, WindowOptions const& options, WindowEventSink& sink, GdkPixbuf* icon, RuntimeWatch& runtime)
{
    auto first_page = url::Url::parse(options.first_page);
    if (!first_page)
        return make_error("the first page is not a valid URL: " + options.first_page);

    std::unique_ptr<GtkWebWindow> window(new GtkWebWindow(options, sink));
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

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window->m_window), overlay);
    gtk_widget_show(overlay);
    window->m_web
        = std::make_unique<GtkWebView>(*window, options, sink, runtime, web, top, GTK_OVERLAY(overlay), *first_page);
    g_object_set_data(G_OBJECT(window->m_web->view()), window_key, window.get());
    window->connect_signals();
    return window;
}

GtkWebWindow::~GtkWebWindow()
{
    if (!m_window)
        return;
    // The core let go of a window that is still open (the shell is ending): nothing may reach
    // the core from here on.
    disconnect_signals();
    gtk_widget_destroy(m_window);
}

void GtkWebWindow::connect_signals()
{
    // Every signal of the window is wired here (its web view's in gtk_web_view.cpp); each handler
    // is a few lines that translate and forward.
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

    g_signal_connect(m_window, "key-press-event",
        G_CALLBACK(
            +[](GtkWidget*, GdkEventKey* event, GtkWebWindow* self) -> gboolean { return self->on_key_press(*event); }),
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
    if (m_placement_idle)
        g_source_remove(std::exchange(m_placement_idle, 0u));
    if (WebKitWebView* view = web_view())
        g_object_set_data(G_OBJECT(view), window_key, nullptr);
    // The web view ends its page's web process here when the page has been in full screen.
    if (m_web)
        m_web->detach();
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

gboolean GtkWebWindow::on_key_press(GdkEventKey const& event)
{
    // A full screen the page started is left by the engine on Escape; one it did not start would
    // otherwise have no way out.
    if (event.keyval != GDK_KEY_Escape || (m_web && m_web->page_fullscreen())
        || !has_state(GDK_WINDOW_STATE_FULLSCREEN))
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
    m_window = nullptr;
    // The core drops this object when it hears of the destruction: this is the last use of it.
    m_sink.window_event(*this, WindowDestroyed {});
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
    return m_web ? m_web->url() : std::nullopt;
}

Result<void> GtkWebWindow::navigate(url::Url const& target)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    m_web->navigate(target);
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
    m_web->grab_focus();
    // A hidden window is not shown by a focus request.
    if (gtk_widget_get_visible(m_window))
        gtk_window_present(GTK_WINDOW(m_window));
    return {};
}

Result<void> GtkWebWindow::activate(LaunchActivation const& activation)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    m_web->grab_focus();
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
