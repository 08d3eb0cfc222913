/*
 * Wraps one top-level Win32 window and the web view host that fills its client area. create makes
 * the object first and passes it through CreateWindowExW, so the window procedure can store it in
 * the window's user data and route messages to handle_message. Messages then drive the web view's
 * bounds, visibility and focus, and report moves, resizes, the close request and the destruction
 * to the sink. m_window is the sign of life: WM_DESTROY sets it to null, and the public operations
 * that need the window check it first. Sizes in the creation options are logical, while the size
 * and position methods work in physical pixels.
 */
#include "toolkit/win32/win32_window.h"

#include "toolkit/win32/webview2_host.h"
#include "toolkit/win32/wide.h"

#include <cmath>
#include <shellscalingapi.h>

namespace qf::win32 {

namespace {

constexpr wchar_t window_class[] = L"pro.quillfen.desktop-window";
// The resource id of the icon group in the executable's resources (IDI_APPLICATION's number, which
// makes it the icon Explorer shows for the file).
constexpr WORD application_icon_id = 32512;
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
// The style bits that make up the title bar and border. Fullscreen and undecorated windows clear
// them as one set.
constexpr LONG_PTR frame_styles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Windows' unscaled DPI: a logical pixel is a physical one at this density.
constexpr double base_dpi = 96.0;

// Logical to physical pixels, rounded to nearest: 800 at 144 DPI is 800 * 144 / 96 = 1200.
LONG scaled(double logical, UINT dpi)
{
    return static_cast<LONG>(std::lround(logical * dpi / base_dpi));
}

// Drops the error and keeps only whether there was a value.
template <class T> std::optional<T> to_optional(Result<T> result)
{
    return result ? std::optional<T>(*result) : std::nullopt;
}

} // namespace

// Only records the options. The native window is made in create, because its first messages
// already need this object's address.
Win32Window::Win32Window(WindowOptions const& options, WindowEventSink& sink)
    : m_label(options.label)
    , m_sink(sink)
    , m_min_inner_size(options.min_inner_size)
    , m_maximize_at_show(options.maximized)
{
}

Result<std::unique_ptr<Win32Window>> Win32Window::create(WindowOptions const& options, WindowEventSink& sink)
{
    WNDCLASSEXW cls {};
    cls.cbSize = sizeof(cls);
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The executable's icon group (none in a test program: the system's default is used).
    cls.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(application_icon_id));
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = window_class;
    // The class is registered once per process, so a second window finds it there and that error
    // counts as success.
    if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return make_error("cannot register the main window class");

    // Must outlive the CreateWindowExW call, which sends messages to this object before it
    // returns. On a later failure the unique_ptr cleans up.
    std::unique_ptr<Win32Window> window(new Win32Window(options, sink));
    HWND const handle = CreateWindowExW(0, window_class, to_wide(options.title).c_str(), window_style, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
    if (handle == nullptr)
        return make_error("cannot create the main window");

    // The logical sizes are scaled by the density of the monitor the window starts on.
    UINT const dpi = window->dpi();
    // The options give the client area, but SetWindowPos takes the whole window, so the frame is
    // added after scaling.
    SIZE const outer
        = window->outer_for(SIZE { scaled(options.inner_size.width, dpi), scaled(options.inner_size.height, dpi) });
    RECT current {};
    GetWindowRect(handle, &current);
    POINT origin { current.left, current.top };
    if (options.centered) {
        MONITORINFO info {};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(MonitorFromWindow(handle, MONITOR_DEFAULTTOPRIMARY), &info)) {
            // The work area leaves out the taskbar. Its left and top are added because a monitor
            // need not start at 0: a work area from 1920 to 3840 and a window 1200 wide give 1920
            // + (1920 - 1200) / 2 = 2280.
            RECT const& work = info.rcWork;
            origin.x = work.left + (work.right - work.left - outer.cx) / 2;
            origin.y = work.top + (work.bottom - work.top - outer.cy) / 2;
        }
    }
    SetWindowPos(handle, nullptr, origin.x, origin.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // The placement the window starts with is no move of the user's: the core hears of changes
    // from here on. Reported earlier, it would overwrite the remembered placement before the
    // window-state service restores it.
    window->m_last_position = to_optional(window->outer_position());
    window->m_last_size = to_optional(window->inner_size());
    window->m_reporting = true;
    return window;
}

// Destroying the object this way sends no WindowDestroyed to the sink, because the user data is
// cleared before the window goes.
Win32Window::~Win32Window()
{
    // The controller is closed while its parent window still exists.
    m_web_view.reset();
    if (m_window != nullptr) {
        // The window procedure must not reach this object while the window goes.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

// Static entry point for the system. WM_NCCREATE carries the pointer given to CreateWindowExW, and
// from then on the user data leads back to the object.
LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Null before WM_NCCREATE and again once WM_DESTROY or the destructor has cleared it. Such
    // messages get the default handling.
    if (self == nullptr)
        return DefWindowProcW(window, message, wparam, lparam);
    // No exception may cross into the system's code.
    try {
        return self->handle_message(message, wparam, lparam);
    } catch (...) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    // A local copy, since the member becomes null during WM_DESTROY and the object itself may go.
    HWND const window = m_window;
    switch (message) {
    case WM_SIZE:
        if (m_web_view)
            m_web_view->set_visible(wparam != SIZE_MINIMIZED);
        // Runs before the report, so the page area already fits when the sink hears of the new
        // size.
        follow_client_area();
        report_placement();
        break;
    case WM_MOVE:
        if (m_web_view)
            m_web_view->parent_moved();
        report_placement();
        break;
    case WM_SETFOCUS:
        // The frame itself takes no keys: typing goes to the page.
        if (m_web_view)
            m_web_view->focus();
        return 0;
    case WM_GETMINMAXINFO: {
        // With neither limit set the system's own minimum stays. With only one set, the other
        // scales to 0 and its minimum is just the frame. The density is read each time, so the
        // limit follows the window to another monitor.
        if (m_min_inner_size.width > 0 || m_min_inner_size.height > 0) {
            UINT const density = dpi();
            SIZE const outer
                = outer_for(SIZE { scaled(m_min_inner_size.width, density), scaled(m_min_inner_size.height, density) });
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = POINT { outer.cx, outer.cy };
        }
        return 0;
    }
    case WM_DPICHANGED: {
        // The system's suggestion keeps the logical size on the new monitor.
        auto const* suggested = reinterpret_cast<RECT const*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // The close is never blocked: the core only learns that it was asked for.
        m_sink.window_event(*this, WindowCloseRequested {});
        // WM_DESTROY is handled inside this call and the object may be gone afterwards, so nothing
        // below may touch a member.
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // The web view's child windows still exist here; the host closes its controller first.
        m_web_view.reset();
        // Messages that still follow, such as WM_NCDESTROY, must not find the object, which the
        // sink may have dropped by then.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Makes check_alive fail for calls from the sink, and keeps the destructor from destroying
        // the window a second time.
        m_window = nullptr;
        // The core drops this object when it hears of the destruction: this is the last use of it.
        m_sink.window_event(*this, WindowDestroyed {});
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Called for both WM_SIZE and WM_MOVE, it compares with the last reported values, so each event is
// sent only for a real change.
void Win32Window::report_placement()
{
    if (!m_reporting)
        return;
    // A minimized window sits far off screen with no client area; that is no placement of the user's.
    if (IsIconic(m_window))
        return;
    // Both values are read before the first event goes out, because the sink may change the window
    // while it handles one.
    auto position = outer_position();
    auto size = inner_size();
    if (position && m_last_position != *position) {
        // Stored before the sink is called, so a nested message with the same position is not
        // reported again.
        m_last_position = *position;
        m_sink.window_event(*this, WindowMoved { *position });
    }
    if (size && size->width > 0 && size->height > 0 && m_last_size != *size) {
        m_last_size = *size;
        m_sink.window_event(*this, WindowResized { *size });
    }
}

// The host can arrive after the window was shown, minimized or focused, and those messages have
// passed. Its visibility, focus and bounds are therefore brought up to date here.
void Win32Window::set_web_view(std::unique_ptr<WebView2Host> host)
{
    m_web_view = std::move(host);
    if (m_web_view && m_window != nullptr) {
        m_web_view->set_visible(!IsIconic(m_window));
        if (GetFocus() == m_window)
            m_web_view->focus();
    }
    follow_client_area();
}

// Does nothing without a host or a window, so it may run at any stage of the window's life.
void Win32Window::follow_client_area()
{
    RECT client {};
    if (m_web_view && m_window != nullptr && GetClientRect(m_window, &client))
        m_web_view->set_bounds(client);
}

Result<void> Win32Window::check_alive() const
{
    if (m_window == nullptr)
        return make_error("the window is gone");
    return {};
}

// GetDpiForWindow answers 0 for an invalid window. Falling back to 96 keeps the scaling at 1.
UINT Win32Window::dpi() const
{
    UINT const value = GetDpiForWindow(m_window);
    return value == 0 ? static_cast<UINT>(base_dpi) : value;
}

// Adds the frame to a client size in physical pixels. It reads the current styles instead of the
// creation style, so an undecorated window gets no title bar height added. FALSE means the window
// has no menu bar.
SIZE Win32Window::outer_for(SIZE inner) const
{
    RECT rect { 0, 0, inner.cx, inner.cy };
    auto const style = static_cast<DWORD>(GetWindowLongPtrW(m_window, GWL_STYLE));
    auto const ex_style = static_cast<DWORD>(GetWindowLongPtrW(m_window, GWL_EXSTYLE));
    AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi());
    return SIZE { rect.right - rect.left, rect.bottom - rect.top };
}

std::optional<url::Url> Win32Window::url() const
{
    return m_web_view ? m_web_view->url() : std::nullopt;
}

Result<void> Win32Window::navigate(url::Url const& target)
{
    if (!m_web_view)
        return make_error("the window has no web view");
    return m_web_view->navigate(target);
}

Result<void> Win32Window::show()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    // SW_SHOW would leave a minimized window minimized, hence the restore.
    int command = IsIconic(m_window) ? SW_RESTORE : SW_SHOW;
    // A maximize request made while hidden takes effect here and is then used up, so later calls
    // show the window as it is.
    if (!m_shown_once && m_maximize_at_show)
        command = SW_SHOWMAXIMIZED;
    m_shown_once = true;
    m_maximize_at_show = false;
    // ShowWindow answers whether the window was visible before, not whether it worked.
    ShowWindow(m_window, command);
    return {};
}

Result<void> Win32Window::set_focus()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (IsIconic(m_window))
        ShowWindow(m_window, SW_RESTORE);
    // Windows may refuse the foreground to a process the user is not working with; the window then
    // flashes in the taskbar, which is the system's way of asking.
    SetForegroundWindow(m_window);
    SetFocus(m_window);
    return {};
}

// Posts the message instead of sending it. The call returns before WM_CLOSE is handled, so the
// object is not dropped by the sink while this method is still running.
Result<void> Win32Window::close()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (!PostMessageW(m_window, WM_CLOSE, 0, 0))
        return make_error("cannot ask the window to close");
    return {};
}

// A maximize that still waits for show also counts, so callers get the state the window will
// appear in.
Result<bool> Win32Window::is_maximized() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return IsZoomed(m_window) != FALSE || (m_maximize_at_show && !m_shown_once);
}

Result<bool> Win32Window::is_minimized() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return IsIconic(m_window) != FALSE;
}

Result<bool> Win32Window::is_visible() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    return IsWindowVisible(m_window) != FALSE;
}

Result<bool> Win32Window::is_decorated() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    // WS_CAPTION consists of two bits, one of them the plain border, so the whole mask is compared
    // and not just tested for non-zero.
    return (GetWindowLongPtrW(m_window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

Result<bool> Win32Window::is_fullscreen() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    // Windows has no fullscreen state to query. This flag is the only record, and set_fullscreen
    // alone changes it.
    return m_fullscreen;
}

Result<Size> Win32Window::inner_size() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    RECT client {};
    if (!GetClientRect(m_window, &client))
        return make_error("cannot read the window's size");
    return Size { static_cast<std::uint32_t>(std::max(0L, client.right - client.left)),
        static_cast<std::uint32_t>(std::max(0L, client.bottom - client.top)) };
}

Result<Position> Win32Window::outer_position() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    RECT frame {};
    if (!GetWindowRect(m_window, &frame))
        return make_error("cannot read the window's position");
    return Position { frame.left, frame.top };
}

// Takes the client size in physical pixels, so unlike the creation options it is not scaled by the
// density.
Result<void> Win32Window::set_inner_size(Size size)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (size.width == 0 || size.height == 0)
        return make_error("a window size must not be empty");
    // An explicit size replaces a pending maximize. A window already maximized is restored first,
    // so the new size applies to its normal state.
    m_maximize_at_show = false;
    if (IsZoomed(m_window))
        ShowWindow(m_window, SW_RESTORE);
    SIZE const outer = outer_for(SIZE { static_cast<LONG>(size.width), static_cast<LONG>(size.height) });
    if (!SetWindowPos(m_window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return make_error("cannot resize the window");
    return {};
}

Result<void> Win32Window::set_outer_position(Position position)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (!SetWindowPos(m_window, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return make_error("cannot move the window");
    return {};
}

// SW_MAXIMIZE would make a hidden window visible, so the request is kept for show. Clearing
// m_shown_once lets show honour it even when the window had been shown and hidden before.
Result<void> Win32Window::maximize()
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (!IsWindowVisible(m_window)) {
        m_maximize_at_show = true;
        m_shown_once = false;
        return {};
    }
    ShowWindow(m_window, SW_MAXIMIZE);
    return {};
}

// Fullscreen is a window without a frame that covers its monitor. Asking for the current state
// returns early, as a second entry would overwrite the saved style and placement with the
// fullscreen ones.
Result<void> Win32Window::set_fullscreen(bool on)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    if (on == m_fullscreen)
        return {};
    if (on) {
        MONITORINFO info {};
        info.cbSize = sizeof(info);
        m_placement_before_fullscreen.length = sizeof(WINDOWPLACEMENT);
        // Everything that can fail is read before the window is touched, so an error leaves it as
        // it was.
        if (!GetWindowPlacement(m_window, &m_placement_before_fullscreen)
            || !GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &info))
            return make_error("cannot read the window's monitor");
        m_style_before_fullscreen = GetWindowLongPtrW(m_window, GWL_STYLE);
        m_fullscreen = true;
        SetWindowLongPtrW(m_window, GWL_STYLE, m_style_before_fullscreen & ~frame_styles);
        // The whole monitor and not the work area, so the taskbar is covered too.
        RECT const& bounds = info.rcMonitor;
        SetWindowPos(m_window, HWND_TOP, bounds.left, bounds.top, bounds.right - bounds.left,
            bounds.bottom - bounds.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return {};
    }
    m_fullscreen = false;
    // The style comes back before the placement, so the window takes its old place with its frame
    // on. The placement also holds the show state, so a window that was maximized returns
    // maximized.
    SetWindowLongPtrW(m_window, GWL_STYLE, m_style_before_fullscreen);
    SetWindowPlacement(m_window, &m_placement_before_fullscreen);
    SetWindowPos(
        m_window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    return {};
}

Result<void> Win32Window::set_decorated(bool on)
{
    if (auto alive = check_alive(); !alive)
        return alive;
    LONG_PTR const style = GetWindowLongPtrW(m_window, GWL_STYLE);
    SetWindowLongPtrW(m_window, GWL_STYLE, on ? style | frame_styles : style & ~frame_styles);
    // Windows caches the frame. SWP_FRAMECHANGED makes it apply the new style, while the other
    // flags keep position, size and order.
    SetWindowPos(
        m_window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
}

Result<std::vector<Monitor>> Win32Window::monitors() const
{
    if (auto alive = check_alive(); !alive)
        return std::unexpected(alive.error());
    std::vector<Monitor> result;
    // Captures nothing, so it converts to the plain function pointer the API wants. The result
    // list travels through the LPARAM instead.
    auto const collect = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info {};
        info.cbSize = sizeof(info);
        // TRUE continues the enumeration: a monitor that cannot be read is left out and the rest
        // are still listed.
        if (!GetMonitorInfoW(monitor, &info))
            return TRUE;
        UINT dpi_x = 0;
        UINT dpi_y = 0;
        // Stays at 1 when the density cannot be read. Otherwise 144 DPI gives 144 / 96 = 1.5.
        double scale = 1.0;
        if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0)
            scale = dpi_x / base_dpi;
        RECT const& bounds = info.rcMonitor;
        reinterpret_cast<std::vector<Monitor>*>(data)->push_back(Monitor { { bounds.left, bounds.top },
            { static_cast<std::uint32_t>(bounds.right - bounds.left),
                static_cast<std::uint32_t>(bounds.bottom - bounds.top) },
            scale });
        return TRUE;
    };
    if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&result)))
        return make_error("cannot list the monitors");
    return result;
}

} // namespace qf::win32
