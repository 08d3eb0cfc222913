#pragma once

// A GTK toplevel window around the app's web content (gtk_web_view.h): the Window of the Linux
// backend. It owns the window and its placement, with the quirks of window managers and of
// compositors that place windows themselves, translates the window's signals into window events,
// and the core's requests into GTK calls.

#include "toolkit/gtk/gtk_web_view.h"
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
    [[nodiscard]] WebKitWebView* web_view() const { return m_web ? m_web->view() : nullptr; }
    // The window of a web view made here; null for any other view, or once the window is gone.
    [[nodiscard]] static GtkWebWindow* from_view(WebKitWebView*);
    // Main thread. Hands the core an event the backend learnt of outside the window's own
    // signals (a download of its page that ended).
    void report(WindowEvent const&);
    // The splash page's view while it covers the app's; nothing once the app has painted.
    [[nodiscard]] WebKitWebView* splash_view() const { return m_web ? m_web->splash_view() : nullptr; }

private:
    GtkWebWindow(WindowOptions const&, WindowEventSink&);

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
    void on_delete();
    void on_destroy();

    std::string m_label;
    WindowEventSink& m_sink;
    GtkWidget* m_window { nullptr }; // owned by GTK's list of toplevels; null once destroyed
    // The web content in the window's overlay; detached once the window is destroyed.
    std::unique_ptr<GtkWebView> m_web;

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
};

} // namespace qf::gtk
