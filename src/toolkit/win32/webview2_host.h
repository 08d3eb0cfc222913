#pragma once

// The main window's web view on Windows: a WebView2 controller in the window's client area, wired
// to the core. It creates the runtime's environment and controller, applies the shell's settings,
// adds the scripts of the top-level document, serves the local pages under
// https://qfapp.localhost, asks the core before each top-level navigation, carries the command
// bridge, and reloads a page whose renderer died until the crash-loop guard says stop. When the
// runtime's browser process exits after the first page, it makes a new environment and controller
// in the same window and shows the page again, under the same guard. A controller that cannot be
// created is tried once more with a new environment.
//
// Every handler only translates and forwards: every decision is the core's. The host talks to the
// runtime through the SDK's own interfaces only, so tests drive it with fakes of those interfaces.
// Main thread only, like every WebView2 object.

#include "toolkit/bridge.h"
#include "toolkit/crash_loop_guard.h"
#include "toolkit/page_load_tracker.h"
#include "toolkit/pages.h"
#include "toolkit/platform/platform.h"
#include "toolkit/win32/webview2_com.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf::win32 {

// The host part of the local asset origin as the web view serves it, and the filter that routes
// its requests to the shell.
inline constexpr std::string_view local_pages_origin = "https://qfapp.localhost";
inline constexpr std::wstring_view local_pages_filter = L"https://qfapp.localhost/*";

// The address the web view loads for `target`: the local asset origin's custom-scheme form
// (qfapp://localhost/...) becomes its HTTPS form, which WebView2 can serve; anything else stays.
[[nodiscard]] std::string webview2_address(url::Url const& target);

class WebView2Host {
public:
    using Clock = CrashLoopGuard::Clock;
    // CreateCoreWebView2EnvironmentWithOptions with the shell's runtime choice (none: the evergreen
    // runtime, or the one WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names); tests pass a fake.
    using EnvironmentFactory = std::function<HRESULT(PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>;

    struct Options {
        HWND parent { nullptr };
        // Nothing: the runtime's default folder.
        std::optional<std::filesystem::path> data_folder;
        EmbeddedPages const* pages { nullptr };
        std::string first_page; // absolute URL text, as the core gives it
        // Run in top-level documents at creation, after the bridge's own script.
        std::vector<std::string> top_frame_scripts;
        WindowHooks hooks;
        // Shows the missing-runtime dialog and returns once it is closed.
        std::function<void()> show_runtime_missing;
        // The web view cannot be created or its runtime is unusable before the first page loaded:
        // the shell stops. Called at most once.
        std::function<void(Error const&)> failed;
        std::function<Clock::time_point()> now { [] { return Clock::now(); } };
    };

    // `window` is the window the core knows, `sink` hears its bridge calls; both outlive the host.
    WebView2Host(Window& window, WindowEventSink& sink, Options options);
    ~WebView2Host();
    WebView2Host(WebView2Host const&) = delete;
    WebView2Host& operator=(WebView2Host const&) = delete;

    // Starts creating the environment and the controller; the rest follows in their completions.
    // The first page is asked for once every script's addition has completed. A failure, now or
    // later, goes to Options::failed (after the dialog when the runtime is missing). The factory is
    // kept for a new environment.
    void start(EnvironmentFactory create_environment);

    // The window's client area changed; the controller follows it. Harmless before it exists.
    void set_bounds(RECT client_area);
    // The window was minimized (hidden: the runtime stops painting and lowers its priority) or
    // shown again.
    void set_visible(bool);
    // The window moved on screen: the runtime places its own pop-ups (select lists, tooltips) by it.
    void parent_moved();
    // The window got the keyboard focus: it goes on into the page. Remembered until the controller
    // exists.
    void focus();

    // The top-level page as the engine knows it; nothing before the controller exists. Parsed once
    // for each address the runtime reports, however often it is asked.
    [[nodiscard]] std::optional<url::Url> url() const;
    // Starts a top-level navigation; NavigationStarting decides it like any other.
    [[nodiscard]] Result<void> navigate(url::Url const&);
    // Delivers an event to the top-level document only. A page that is gone drops it.
    void emit(std::string_view event, std::string_view payload);

    [[nodiscard]] bool has_controller() const { return m_controller != nullptr; }

private:
    void create_environment();
    void environment_created(std::uint64_t generation, HRESULT, ICoreWebView2Environment*);
    void controller_created(std::uint64_t generation, HRESULT, ICoreWebView2Controller*);
    void script_added(std::uint64_t generation, HRESULT);
    void navigate_when_ready();
    void recreate(std::string page);
    void drop_web_view();
    [[nodiscard]] HRESULT wire();
    void fail(std::string message, HRESULT);

    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs*);
    HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs*);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs*);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs*);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs*);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs*);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs*);
    HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs*);
    void report_load(std::optional<PageLoadEvent>);
    void post_text(std::string const&);

    Window& m_window;
    WindowEventSink& m_sink;
    Options m_options;
    RECT m_bounds {};
    bool m_visible { true };
    bool m_focus_wanted { false };
    EnvironmentFactory m_create_environment;
    // Counts the environments asked for: a completion for an earlier one is dropped.
    std::uint64_t m_generation { 0 };
    bool m_controller_retried { false };
    // The page to show once the scripts' additions have completed.
    std::optional<std::string> m_page_waiting;
    std::size_t m_scripts_waiting { 0 };
    // The top-level navigation under way, by the runtime's NavigationId: the completion of any
    // other (cancelled, refused or superseded) never counts for the page.
    std::optional<UINT64> m_navigation;
    // The last page that finished loading, to show again in a new web view.
    std::string m_shown_page;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    std::vector<std::function<void()>> m_unsubscribe;
    PageLoadTracker m_load_tracker;
    CrashLoopGuard m_crashes;
    bool m_first_page_finished { false };
    bool m_failed { false };
    // Counts the top-level documents: an answer owed to an earlier document is dropped.
    std::uint64_t m_document { 0 };
    std::size_t m_calls_in_flight { 0 };
    // The top-level page's address, parsed once for each text the runtime reports (url()).
    mutable PageAddressCache m_page;
    // Handlers and answers that outlive the host find it gone.
    std::shared_ptr<WebView2Host*> m_self;
};

// Main thread. The main window's web view as the shell runs it: in `parent`'s client area, with the
// profile in the identifier's folder of the user's local application data, the window's scripts
// and hooks, the missing-runtime dialog, and the platform's web_runtime_failed for any failure.
// Creation goes on in the runtime's completions; the window keeps the host and forwards its
// client-area changes to set_bounds().
[[nodiscard]] std::unique_ptr<WebView2Host> start_main_web_view(
    HWND parent, Window&, WindowEventSink&, WindowOptions const&, PlatformOptions const&);

// The factory of a real environment: CreateCoreWebView2EnvironmentWithOptions of the SDK's loader,
// with no browser folder of the shell's own.
[[nodiscard]] WebView2Host::EnvironmentFactory installed_runtime_environment();

} // namespace qf::win32
