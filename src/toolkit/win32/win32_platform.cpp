#include "toolkit/win32/win32_platform.h"

#include "toolkit/main_thread_queue.h"
#include "toolkit/win32/host_strings.h"
#include "toolkit/win32/runtime_dialog.h"
#include "toolkit/win32/webview2_host.h"
#include "toolkit/win32/webview2_runtime.h"
#include "toolkit/win32/win32_window.h"

#include <windows.h>

namespace qf::win32 {

namespace {

// Posted to the dispatch window: run the queued tasks.
constexpr UINT drain_message = WM_APP + 1;
constexpr wchar_t dispatch_window_class[] = L"pro.quillfen.desktop-dispatch";

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(PlatformOptions options)
        : m_options(std::move(options))
        , m_queue([this] { return wake_queue(); })
    {
    }

    ~Win32Platform() override
    {
        m_queue.close();
        if (m_dispatch_window != nullptr)
            DestroyWindow(m_dispatch_window);
    }

    Result<void> init() override
    {
        m_main_thread = GetCurrentThreadId();
        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = dispatch_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = dispatch_window_class;
        if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return make_error("cannot register the dispatch window class");
        // A message-only window: never shown, never enumerated, only a target for posted work.
        m_dispatch_window = CreateWindowExW(
            0, dispatch_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (m_dispatch_window == nullptr)
            return make_error("cannot create the dispatch window");
        SetWindowLongPtrW(m_dispatch_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // The runtime is looked for once, as the loop is created, before any web view exists.
        m_runtime = installed_runtime_version();
        return {};
    }

    void run(std::function<void()> on_ready) override
    {
        if (!post(std::move(on_ready)))
            return;
        MSG message;
        while (!m_quit && GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        m_queue.close();
    }

    void quit() override
    {
        m_quit = true;
        m_queue.close();
        PostThreadMessageW(m_main_thread, WM_NULL, 0, 0);
    }

    bool post(std::function<void()> task) override { return m_queue.post(std::move(task)); }

    Result<std::unique_ptr<Window>> create_window(WindowOptions const& options, WindowEventSink& sink) override
    {
        if (!m_runtime) {
            // Nothing exists on screen yet: the dialog is the only window of the shell.
            show_runtime_missing_dialog();
            return make_error(std::string(runtime_missing_error));
        }
        auto window = Win32Window::create(options, sink);
        if (!window)
            return std::unexpected(window.error());
        // The host's failures, now or in a later completion, stop the shell through the options'
        // handler; should that return, the loop ends as it does on Linux.
        PlatformOptions web = m_options;
        web.web_runtime_failed = [this](Error const& error) {
            if (m_options.web_runtime_failed)
                m_options.web_runtime_failed(error);
            quit();
        };
        Win32Window& created = **window;
        created.set_web_view(start_main_web_view(created.handle(), created, sink, options, web));
        return std::unique_ptr<Window>(std::move(*window));
    }

    // Every window of this platform is a Win32Window.
    void emit_to_pages(Window& window, std::string_view event, std::string_view payload) override
    {
        if (WebView2Host* host = static_cast<Win32Window&>(window).web_view())
            host->emit(event, payload);
    }

private:
    static LRESULT CALLBACK dispatch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == drain_message) {
            auto* platform = reinterpret_cast<Win32Platform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (platform != nullptr)
                platform->m_queue.drain();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The queue's wake-up, from any thread: one drain message at a time, since the queue asks only
    // when none is outstanding. PostMessageW returns 0 when the message cannot be posted, for
    // instance when the thread's message queue holds its limit of 10,000 messages (Microsoft's
    // reference: PostMessageW function, winuser.h). Before init() there is no window to post to.
    bool wake_queue()
    {
        return m_dispatch_window != nullptr && PostMessageW(m_dispatch_window, drain_message, 0, 0) != 0;
    }

    PlatformOptions m_options;
    DWORD m_main_thread { 0 };
    HWND m_dispatch_window { nullptr };
    Result<std::string> m_runtime { make_error("not looked for") };
    bool m_quit { false };
    MainThreadQueue m_queue;
};

} // namespace

std::unique_ptr<Platform> make_win32_platform(PlatformOptions options)
{
    return std::make_unique<Win32Platform>(std::move(options));
}

} // namespace qf::win32
