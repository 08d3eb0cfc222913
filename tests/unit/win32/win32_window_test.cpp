#include "toolkit/win32/com_apartment.h"
#include "toolkit/win32/webview2_host.h"
#include "toolkit/win32/win32_window.h"
#include "webview2_fakes.h"

#include <windows.h>

#include <chrono>
#include <gtest/gtest.h>
#include <variant>
#include <vector>

namespace qf::win32 {
namespace {

using namespace std::chrono_literals;

// Records every event with whether it arrived while `inside_call` was set.
class RecordingSink final : public WindowEventSink {
public:
    void window_event(Window&, WindowEvent const& event) override { events.push_back({ event, inside_call }); }
    void invoke(Window&, InvokeRequest, InvokeReply reply) override { reply(make_error("no commands here")); }

    struct Seen {
        WindowEvent event;
        bool inside_call;
    };
    template <class E> [[nodiscard]] std::vector<Seen> of() const
    {
        std::vector<Seen> out;
        for (auto const& seen : events)
            if (std::holds_alternative<E>(seen.event))
                out.push_back(seen);
        return out;
    }

    std::vector<Seen> events;
    bool inside_call { false };
};

// Dispatches this thread's messages until `done` holds; false if it never does.
template <class Done> bool pump_until(Done done)
{
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

WindowOptions main_options()
{
    WindowOptions options;
    options.label = "main";
    options.title = "Quillfen — test";
    options.inner_size = { 800, 600 };
    options.min_inner_size = { 400, 300 };
    options.centered = true;
    return options;
}

double scale_of(HWND window)
{
    return GetDpiForWindow(window) / 96.0;
}

class Win32WindowTest : public ::testing::Test {
protected:
    std::unique_ptr<Win32Window> make(WindowOptions const& options = main_options())
    {
        auto window = Win32Window::create(options, sink);
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        return window ? std::move(*window) : nullptr;
    }

    RecordingSink sink;
};

TEST_F(Win32WindowTest, starts_hidden_with_its_label_title_and_scaled_size_centred_on_the_work_area)
{
    auto window = make();
    ASSERT_TRUE(window);
    // The starting placement is not reported: it would overwrite the remembered one.
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(window->label(), "main");
    EXPECT_FALSE(window->is_visible().value());
    wchar_t title[64] {};
    GetWindowTextW(window->handle(), title, 64);
    EXPECT_STREQ(title, L"Quillfen — test");

    double const scale = scale_of(window->handle());
    auto const size = window->inner_size().value();
    EXPECT_EQ(size.width, static_cast<std::uint32_t>(800 * scale));
    EXPECT_EQ(size.height, static_cast<std::uint32_t>(600 * scale));

    MONITORINFO info {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window->handle(), MONITOR_DEFAULTTOPRIMARY), &info));
    RECT frame {};
    GetWindowRect(window->handle(), &frame);
    EXPECT_NEAR((frame.left + frame.right) / 2.0, (info.rcWork.left + info.rcWork.right) / 2.0, 1.0);
    EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (info.rcWork.top + info.rcWork.bottom) / 2.0, 1.0);
}

TEST_F(Win32WindowTest, maximized_option_applies_at_the_first_show)
{
    auto options = main_options();
    options.maximized = true;
    auto window = make(options);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->is_maximized().value());
    EXPECT_FALSE(window->is_visible().value());
    ASSERT_TRUE(window->show());
    EXPECT_TRUE(window->is_visible().value());
    EXPECT_TRUE(IsZoomed(window->handle()));
    EXPECT_TRUE(window->is_maximized().value());
}

struct Placement {
    char const* name;
    Position position;
    Size size;
};

TEST_F(Win32WindowTest, placement_changes_read_back_in_physical_pixels)
{
    auto window = make();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    Placement const cases[] = {
        { "origin", { 0, 0 }, { 640, 480 } },
        { "odd_numbers", { 101, 77 }, { 801, 613 } },
        { "partly_off_screen", { -50, 20 }, { 900, 500 } },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(window->set_inner_size(c.size)) << c.name;
        ASSERT_TRUE(window->set_outer_position(c.position)) << c.name;
        EXPECT_EQ(window->inner_size().value(), c.size) << c.name;
        EXPECT_EQ(window->outer_position().value(), c.position) << c.name;
    }
    // Below the minimum the window stays at its minimum.
    ASSERT_TRUE(window->set_inner_size({ 10, 10 }));
    double const scale = scale_of(window->handle());
    EXPECT_GE(window->inner_size()->width, static_cast<std::uint32_t>(400 * scale));
    EXPECT_GE(window->inner_size()->height, static_cast<std::uint32_t>(300 * scale));
}

TEST_F(Win32WindowTest, maximize_minimize_and_restore_are_reported_by_the_queries)
{
    auto window = make();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->maximize());
    EXPECT_TRUE(window->is_maximized().value());
    ShowWindow(window->handle(), SW_MINIMIZE);
    EXPECT_TRUE(window->is_minimized().value());
    ASSERT_TRUE(window->set_focus());
    EXPECT_FALSE(window->is_minimized().value());
    EXPECT_TRUE(window->is_maximized().value());
    // A new size restores the normal state first.
    ASSERT_TRUE(window->set_inner_size({ 700, 500 }));
    EXPECT_FALSE(window->is_maximized().value());
    EXPECT_EQ(window->inner_size().value(), (Size { 700, 500 }));
}

// The window-state service ignores the moves and resizes that its own restore causes, by a flag
// set around the calls: that works only if they arrive inside the calls.
TEST_F(Win32WindowTest, moves_and_resizes_arrive_inside_the_calls_that_cause_them)
{
    auto window = make();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    sink.events.clear();
    sink.inside_call = true;
    ASSERT_TRUE(window->set_outer_position({ 33, 44 }));
    ASSERT_TRUE(window->set_inner_size({ 720, 540 }));
    sink.inside_call = false;
    pump_until([] { return true; });

    auto const moves = sink.of<WindowMoved>();
    auto const resizes = sink.of<WindowResized>();
    ASSERT_FALSE(moves.empty());
    ASSERT_FALSE(resizes.empty());
    for (auto const& seen : sink.events)
        EXPECT_TRUE(seen.inside_call);
    EXPECT_EQ(std::get<WindowMoved>(moves.back().event).position, (Position { 33, 44 }));
    EXPECT_EQ(std::get<WindowResized>(resizes.back().event).size, (Size { 720, 540 }));
    // Nothing is reported again for a placement that did not change.
    auto const count = sink.events.size();
    ASSERT_TRUE(window->set_outer_position({ 33, 44 }));
    EXPECT_EQ(sink.events.size(), count);
}

TEST_F(Win32WindowTest, close_reports_the_request_then_the_destruction)
{
    auto window = make();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    sink.events.clear();
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(pump_until([&] { return !sink.of<WindowDestroyed>().empty(); }));
    ASSERT_EQ(sink.of<WindowCloseRequested>().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<WindowDestroyed>(sink.events.back().event));
    EXPECT_EQ(window->handle(), nullptr);
    EXPECT_FALSE(window->is_visible());
}

TEST_F(Win32WindowTest, monitors_list_the_screens_full_bounds)
{
    auto window = make();
    ASSERT_TRUE(window);
    auto const monitors = window->monitors().value();
    ASSERT_EQ(monitors.size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
    bool primary_found = false;
    for (auto const& monitor : monitors) {
        EXPECT_GT(monitor.scale_factor, 0.0);
        if (monitor.position == Position { 0, 0 }) {
            primary_found = true;
            EXPECT_EQ(monitor.size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
            EXPECT_EQ(monitor.size.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
        }
    }
    EXPECT_TRUE(primary_found);
}

TEST_F(Win32WindowTest, fullscreen_covers_the_monitor_and_gives_back_the_placement)
{
    auto window = make();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->set_outer_position({ 60, 70 }));
    auto const before = window->inner_size().value();
    ASSERT_TRUE(window->set_fullscreen(true));
    EXPECT_TRUE(window->is_fullscreen().value());
    EXPECT_FALSE(window->is_decorated().value());
    EXPECT_EQ(window->inner_size()->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    ASSERT_TRUE(window->set_fullscreen(false));
    EXPECT_TRUE(window->is_decorated().value());
    EXPECT_EQ(window->outer_position().value(), (Position { 60, 70 }));
    EXPECT_EQ(window->inner_size().value(), before);
}

// A real window holding a WebView2 host on fakes of the runtime: the client area, the window's
// navigation requests and its page all go through the host, and the window's end closes it.
TEST_F(Win32WindowTest, the_web_view_fills_the_client_area_carries_navigation_and_closes_with_the_window)
{
    auto window = make();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    EXPECT_FALSE(window->navigate(url::Url::parse("https://app.example/").value()));

    ASSERT_TRUE(enter_single_threaded_apartment());
    auto environment = testing::make_fake<testing::FakeEnvironment>();
    testing::FakeRuntime runtime { std::vector { environment } };
    WebView2Host::Options options;
    options.parent = window->handle();
    options.first_page = "qfapp://localhost/splash.html";
    window->set_web_view(std::make_unique<WebView2Host>(*window, sink, std::move(options)));
    window->web_view()->start([&](PCWSTR, ICoreWebView2EnvironmentOptions*,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
        return runtime.create(completed);
    });
    auto const& controller = *environment->controller.Get();
    auto& view = *controller.view.Get();
    view.finish_script_additions();
    auto const bounds = [&] {
        return controller.bounds
            ? Size { static_cast<std::uint32_t>(controller.bounds->right - controller.bounds->left),
                  static_cast<std::uint32_t>(controller.bounds->bottom - controller.bounds->top) }
            : Size {};
    };
    EXPECT_EQ(bounds(), window->inner_size().value());

    // Each way the client area changes reaches the controller before the call returns.
    ASSERT_TRUE(window->set_inner_size({ 1000, 700 }));
    EXPECT_EQ(bounds(), (Size { 1000, 700 }));
    ASSERT_TRUE(window->maximize());
    EXPECT_EQ(bounds(), window->inner_size().value());
    EXPECT_NE(bounds(), (Size { 1000, 700 }));

    // Minimized, the web view is hidden; shown again, it is visible at the client area's size.
    EXPECT_EQ(controller.visible, TRUE);
    ShowWindow(window->handle(), SW_MINIMIZE);
    EXPECT_EQ(controller.visible, FALSE);
    ShowWindow(window->handle(), SW_RESTORE);
    EXPECT_EQ(controller.visible, TRUE);
    EXPECT_EQ(bounds(), window->inner_size().value());

    // A move is told to the runtime, which places its pop-ups by the window.
    ShowWindow(window->handle(), SW_RESTORE); // out of the maximized state
    int const moves = controller.parent_moves;
    auto const at = window->outer_position().value();
    ASSERT_TRUE(window->set_outer_position({ at.x + 40, at.y + 30 }));
    EXPECT_GT(controller.parent_moves, moves);

    // The keyboard focus given to the window goes on into the page.
    SetFocus(nullptr);
    std::size_t const focused = controller.focus_moves.size();
    SetFocus(window->handle());
    ASSERT_GT(controller.focus_moves.size(), focused);
    EXPECT_EQ(controller.focus_moves.back(), COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

    EXPECT_EQ(window->url(), std::nullopt);
    ASSERT_TRUE(window->navigate(url::Url::parse("https://app.example/inbox").value()));
    EXPECT_EQ(view.navigations,
        (std::vector<std::string> { "https://qfapp.localhost/splash.html", "https://app.example/inbox" }));
    view.load("https://app.example/inbox");
    EXPECT_EQ(window->url(), url::Url::parse("https://app.example/inbox").value());

    ASSERT_TRUE(window->close());
    ASSERT_TRUE(pump_until([&] { return !sink.of<WindowDestroyed>().empty(); }));
    EXPECT_TRUE(controller.closed);
    EXPECT_EQ(window->web_view(), nullptr);
    EXPECT_EQ(window->url(), std::nullopt);
}

} // namespace
} // namespace qf::win32
