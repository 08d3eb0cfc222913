#pragma once

// The main window on Windows: a Win32 top-level window, per-monitor DPI aware, that the WebView2
// host fills. Sizes and positions are physical pixels; the options' sizes are logical and scaled
// by the window's monitor. Win32 sends WM_MOVE and WM_SIZE inside the calls that cause them, so
// the moved and resized events of a placement change reach the sink before the call returns, and
// the web view has its new bounds by then too.

#include "toolkit/platform/platform.h"

#include <windows.h>

#include <memory>
#include <optional>

namespace qf::win32 {

class WebView2Host;

class Win32Window final : public Window {
public:
    // Main thread. Creates the window hidden, with the options' title and sizes, centred on its
    // monitor's work area when asked; maximized applies at the first show. The sink outlives it.
    [[nodiscard]] static Result<std::unique_ptr<Win32Window>> create(WindowOptions const&, WindowEventSink&);
    ~Win32Window() override;
    Win32Window(Win32Window const&) = delete;
    Win32Window& operator=(Win32Window const&) = delete;

    // The window the web view is placed in; null once the window is destroyed.
    [[nodiscard]] HWND handle() const { return m_window; }

    // Main thread. The window keeps `host` from now on: it follows the client area, answers url()
    // and navigate(), and is closed as the window is destroyed, while its parent still exists.
    void set_web_view(std::unique_ptr<WebView2Host> host);
    // The host that fills the window; null before set_web_view() and once the window is destroyed.
    [[nodiscard]] WebView2Host* web_view() const { return m_web_view.get(); }

    [[nodiscard]] std::string const& label() const override { return m_label; }
    // The web view's; nothing without one, or before its controller exists.
    [[nodiscard]] std::optional<url::Url> url() const override;
    // Through the web view, whose navigation decision applies; an error without one.
    [[nodiscard]] Result<void> navigate(url::Url const&) override;

    [[nodiscard]] Result<void> show() override;
    [[nodiscard]] Result<void> set_focus() override;
    // Posts WM_CLOSE: the close-requested event, then the window is destroyed and the destroyed
    // event is the last use of this object by the window procedure.
    [[nodiscard]] Result<void> close() override;

    [[nodiscard]] Result<bool> is_maximized() const override;
    [[nodiscard]] Result<bool> is_minimized() const override;
    [[nodiscard]] Result<bool> is_visible() const override;
    [[nodiscard]] Result<bool> is_decorated() const override;
    [[nodiscard]] Result<bool> is_fullscreen() const override;
    [[nodiscard]] Result<Size> inner_size() const override;
    [[nodiscard]] Result<Position> outer_position() const override;

    // A new size is a normal-state size: a maximized window is restored first.
    [[nodiscard]] Result<void> set_inner_size(Size) override;
    [[nodiscard]] Result<void> set_outer_position(Position) override;
    // On a hidden window it is remembered for the first show, which would otherwise show it.
    [[nodiscard]] Result<void> maximize() override;
    [[nodiscard]] Result<void> set_fullscreen(bool) override;
    [[nodiscard]] Result<void> set_decorated(bool) override;

    // Every monitor's full bounds, and its scale from its DPI.
    [[nodiscard]] Result<std::vector<Monitor>> monitors() const override;

private:
    Win32Window(WindowOptions const&, WindowEventSink&);
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle_message(UINT, WPARAM, LPARAM);
    [[nodiscard]] Result<void> check_alive() const;
    [[nodiscard]] UINT dpi() const;
    // The outer size of a window of this style whose client area has `inner` physical pixels.
    [[nodiscard]] SIZE outer_for(SIZE inner) const;
    void report_placement();
    void follow_client_area();

    std::string m_label;
    WindowEventSink& m_sink;
    LogicalSize m_min_inner_size;
    HWND m_window { nullptr };
    std::unique_ptr<WebView2Host> m_web_view;
    bool m_reporting { false };
    bool m_maximize_at_show { false };
    bool m_shown_once { false };
    bool m_fullscreen { false };
    LONG_PTR m_style_before_fullscreen { 0 };
    WINDOWPLACEMENT m_placement_before_fullscreen {};
    std::optional<Position> m_last_position;
    std::optional<Size> m_last_size;
};

} // namespace qf::win32
