// The WebView2 glue against fakes of the SDK's own interfaces: no WebView2 runtime exists under
// Wine, so these tests drive the host as the runtime would and check what it asks of the runtime.

#include "bridge_call_cases.h"
#include "fake_window.h"
#include "toolkit/bridge.h"
#include "toolkit/pages.h"
#include "toolkit/win32/com_apartment.h"
#include "toolkit/win32/host_strings.h"
#include "toolkit/win32/webview2_bridge.h"
#include "toolkit/win32/webview2_host.h"
#include "toolkit/win32/webview2_settings.h"
#include "webview2_fakes.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace qf::win32 {
namespace {

using testing::FakeEnvironment;
using testing::FakeRuntime;
using testing::FakeWebView;
using testing::make_fake;

constexpr std::string_view app_page = "https://app.example/home";
constexpr std::string_view splash_page = "https://qfapp.localhost/splash.html";

// A call as the host passed it on, with the means to answer it. Keeping the reply lets a test
// answer late, for example after the page has been replaced.
struct RecordedCall {
    InvokeRequest request;
    InvokeReply reply;
};

// Takes the place of the shell's core at the far end of the bridge. An empty `calls` therefore
// means that the host itself turned a message away.
class RecordingSink final : public WindowEventSink {
public:
    std::vector<RecordedCall> calls;
    // Set: every call is answered with it inside invoke(), as the core answers a command that
    // answers at once.
    std::optional<std::string> answer_at_once;
    void window_event(Window&, WindowEvent const&) override { }
    void invoke(Window&, InvokeRequest request, InvokeReply reply) override
    {
        // The reply runs before the call is recorded and while the host is still handling the
        // page's message, so the host must be ready for the answer before it calls the sink.
        if (answer_at_once)
            reply(*answer_at_once);
        // A call answered at once is stored with an empty reply, so the used one is not kept.
        // Otherwise the reply moves into the record, and the test holds the only means to answer.
        calls.push_back({ std::move(request), answer_at_once ? InvokeReply {} : std::move(reply) });
    }
};

// A host on fakes, created up to its first navigation, on a thread in the single-threaded apartment
// that the shell's main thread enters. The decision allows the local splash page and the app host
// over HTTPS, and records what it refuses as the external open would.
struct HostFixture {
    // The member initializers run before this body, so the fakes exist before the apartment is
    // entered; the host is made later, in start(). Some tests make two fixtures on one thread, so
    // entering the apartment again must also count as success.
    HostFixture() { EXPECT_TRUE(enter_single_threaded_apartment()); }
    testing::FakeWindow window { "main" };
    RecordingSink sink;
    ComPtr<FakeEnvironment> environment { make_fake<FakeEnvironment>() };
    // Holds a second reference to the same environment, so settings a test makes on `environment`
    // after construction still reach the runtime. `environment` must stay declared above this
    // member, because this initializer reads it.
    FakeRuntime runtime { std::vector { environment } };
    // Holds each address the decision was asked about, allowed ones included; `opened_outside`
    // holds only the refused ones. Comparing the two shows whether a navigation was judged, and
    // whether it was judged once.
    std::vector<std::string> decided;
    std::vector<std::string> opened_outside;
    std::vector<std::string> new_windows;
    std::vector<std::pair<PageLoadEvent, std::string>> loads;
    std::vector<std::string> failures;
    int dialogs { 0 };
    std::wstring data_folder_given;
    std::wstring arguments_given;
    std::wstring target_version_given;
    // The host's clock stands still unless a test moves it, so process deaths in one test all
    // happen at the same moment and fall within the crash-loop guard's window.
    WebView2Host::Clock::time_point now {};
    // Declared last so that it is destroyed first: the host refers to the window and the sink, and
    // its callbacks point into this fixture, so all of these must outlive it.
    std::unique_ptr<WebView2Host> host;

    // Reaches the view of the first environment only. After the host has made a new environment,
    // tests must go through `runtime.created` to find the view in use.
    FakeWebView& view() { return *environment->controller->view.Get(); }

    // Gives the host callbacks that write into this fixture. They capture `this`, so the fixture
    // must stay at its address for as long as a host made from these options lives.
    WebView2Host::Options options()
    {
        WebView2Host::Options given;
        // Only a value to compare: the tests check that the same handle arrives at each
        // environment, and make no window for it.
        given.parent = reinterpret_cast<HWND>(0x1234);
        given.data_folder = std::filesystem::path(L"C:\\Users\\u\\AppData\\Local\\pro.quillfen.desktop");
        given.pages = &embedded_pages();
        given.first_page = "qfapp://localhost/splash.html";
        // With the bridge script, which the host adds itself, these make the three scripts the
        // tests count. The second is nothing but a line comment, so a guard closed on the same
        // line would be commented out.
        given.top_frame_scripts = { "window.__QUILLFEN_DESKTOP__ = true;", "// the link-click script" };
        given.hooks.navigation_decision = [this](Window&, url::Url const& target, NavigationInitiator) {
            decided.push_back(target.href());
            bool const allowed
                = target.href() == splash_page || (target.scheme() == "https" && target.host() == "app.example");
            if (!allowed)
                opened_outside.push_back(target.href());
            return allowed ? NavigationDecision::Allow : NavigationDecision::Refuse;
        };
        given.hooks.new_window_requested = [this](Window&, url::Url const& target, NavigationInitiator initiator) {
            // The initiator is folded into the text, so one comparison checks both the address and
            // who asked for the window.
            new_windows.push_back(
                target.href() + (initiator == NavigationInitiator::UserGesture ? " (gesture)" : " (page)"));
        };
        given.hooks.page_load
            = [this](Window&, PageLoadEvent event, url::Url const& page) { loads.emplace_back(event, page.href()); };
        given.show_runtime_missing = [this] { ++dialogs; };
        given.failed = [this](Error const& error) { failures.push_back(error.message); };
        // Reads `now` at each call instead of copying it, so a test that changes the field moves
        // the host's time too.
        given.now = [this] { return now; };
        return given;
    }

    // Stands in for the function that creates an environment. It notes what the host passed, then
    // lets the fake runtime answer through `completed`. The host calls it again for a replacement
    // environment, so the noted values are those of the latest call. The returned result matters
    // as well: a refusal of the calling thread comes back this way.
    WebView2Host::EnvironmentFactory factory()
    {
        return [this](PCWSTR folder, ICoreWebView2EnvironmentOptions* given,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
            // A null folder is noted as empty text, since a std::wstring must not be built from a
            // null pointer.
            data_folder_given = folder ? folder : L"";
            // Each getter hands over a string that the caller then owns, so the first is taken
            // before the pointer is used again for the second.
            LPWSTR text = nullptr;
            if (SUCCEEDED(given->get_AdditionalBrowserArguments(&text)))
                arguments_given = take_co_text(text);
            if (SUCCEEDED(given->get_TargetCompatibleBrowserVersion(&text)))
                target_version_given = take_co_text(text);
            return runtime.create(completed);
        };
    }

    // Starts the host, and lets the runtime complete the scripts' additions; `result` is what the
    // environment's creation reports.
    void start(HRESULT result = S_OK)
    {
        // Set before the host starts, because the fake runtime reports its result while start() is
        // still running.
        runtime.result = result;
        host = std::make_unique<WebView2Host>(window, sink, options());
        // Given before any controller exists, so the host has to remember the bounds and apply
        // them once the controller arrives.
        host->set_bounds(RECT { 0, 0, 1280, 840 });
        host->start(factory());
        // This reaches the first environment's view even when creation failed, so the fake must
        // own a controller and a view from the beginning. When the host has moved on to a second
        // environment, the test must finish that view's additions itself.
        view().finish_script_additions();
    }

    // The app's page is shown, after the splash.
    void show_app()
    {
        view().load(std::string(splash_page));
        view().load(std::string(app_page));
    }
};

TEST(WebView2Host, creates_the_web_view_with_the_shells_settings_and_opens_the_splash_page)
{
    HostFixture fixture;
    fixture.start();

    EXPECT_EQ(fixture.data_folder_given, L"C:\\Users\\u\\AppData\\Local\\pro.quillfen.desktop");
    EXPECT_EQ(fixture.arguments_given,
        L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
    // Only its presence is checked, so the version can change without touching this test.
    EXPECT_FALSE(fixture.target_version_given.empty());
    EXPECT_EQ(fixture.environment->parent, reinterpret_cast<HWND>(0x1234));

    auto const& controller = *fixture.environment->controller.Get();
    ASSERT_TRUE(controller.bounds);
    EXPECT_EQ(controller.bounds->right, 1280);
    EXPECT_EQ(controller.bounds->bottom, 840);
    EXPECT_EQ(controller.visible, TRUE);
    EXPECT_EQ(controller.external_drop, FALSE);
    // Now that a controller exists, new bounds must reach it directly; the earlier ones had to
    // wait for it.
    fixture.host->set_bounds(RECT { 0, 0, 800, 600 });
    EXPECT_EQ(controller.bounds->right, 800);

    auto const& settings = fixture.view().settings->given;
    // at() throws for a setting the host never gave, which fails the test, so a default of the
    // runtime cannot pass for the host's choice.
    EXPECT_EQ(settings.at("AreDevToolsEnabled"), FALSE);
    EXPECT_EQ(settings.at("IsZoomControlEnabled"), FALSE);
    EXPECT_EQ(settings.at("IsStatusBarEnabled"), FALSE);
    EXPECT_EQ(settings.at("AreDefaultContextMenusEnabled"), TRUE);
    EXPECT_EQ(settings.at("IsWebMessageEnabled"), TRUE);

    EXPECT_EQ(fixture.view().navigations, std::vector<std::string> { std::string(splash_page) });
    EXPECT_TRUE(fixture.failures.empty());
}

// The runtime's default menu, tidied by the core's rule that the Linux menu follows too: editing,
// copying, spelling, reload, history and media stay; new windows, saving, printing and the
// inspector go, and so do entries the shell does not know; no separator is left at an edge or
// doubled.
TEST(WebView2Host, context_menu_follows_the_cores_menu_rule)
{
    HostFixture fixture;
    fixture.start();
    std::string const separator(testing::menu_separator);
    // Removing entries brings separators together. After `copyLinkLocation`, dropping `saveLinkAs`
    // and `saveImageAs` leaves two in a row, which become one. The five entries dropped after
    // `copyImageLocation` join two more, which again become one before `reload`. The separator
    // after `reload` is at the edge and goes.
    auto menu = fixture.view().open_context_menu({ "back", "forward", separator, "cut", "copy", "paste",
        "pasteAndMatchStyle", "selectAll", "emoji", separator, "openLinkInNewWindow", "copyLinkLocation", "saveLinkAs",
        separator, separator, "saveImageAs", "copyImage", "copyImageLocation", separator, "saveAs", "print",
        "createQrCode", "inspectElement", "somethingNew", separator, "reload", separator });
    EXPECT_EQ(menu->items->names,
        (std::vector<std::string> { "back", "forward", separator, "cut", "copy", "paste", "pasteAndMatchStyle",
            "selectAll", "emoji", separator, "copyLinkLocation", separator, "copyImage", "copyImageLocation", separator,
            "reload" }));
    // Left unhandled, so the runtime still shows its own menu, made from the entries the host
    // kept.
    EXPECT_EQ(menu->handled, FALSE);

    // With both commands dropped, only two separators remain, and the result must be an empty menu
    // rather than a lone line.
    auto bare = fixture.view().open_context_menu({ separator, "print", separator, "inspectElement" });
    EXPECT_TRUE(bare->items->names.empty());
}

TEST(WebView2Host, data_folder_is_the_identifiers_folder_in_local_app_data)
{
    EXPECT_EQ(webview2_data_folder(std::filesystem::path(L"C:\\Local"), "pro.quillfen.desktop"),
        std::filesystem::path(L"C:\\Local") / L"pro.quillfen.desktop");
    // When the local folder cannot be found there is no data folder at all, not a relative path
    // made from the identifier.
    EXPECT_EQ(webview2_data_folder(make_error("no such folder"), "pro.quillfen.desktop"), std::nullopt);
}

// The first page is asked for only once every script's addition has completed: the runtime runs a
// script only in documents created after that.
TEST(WebView2Host, first_navigation_waits_for_every_script_addition)
{
    // Built by hand, because the fixture's start() finishes the additions at once and would hide
    // the state between.
    HostFixture fixture;
    fixture.host = std::make_unique<WebView2Host>(fixture.window, fixture.sink, fixture.options());
    fixture.host->start(fixture.factory());
    auto& view = fixture.view();
    ASSERT_EQ(view.script_additions_waiting(), 3u);
    EXPECT_TRUE(view.navigations.empty());
    view.finish_script_additions();
    EXPECT_EQ(view.navigations, std::vector<std::string> { std::string(splash_page) });
    // One navigation is recorded, made when all three scripts were in force. A host that navigated
    // after the first or second addition would leave a smaller number here.
    EXPECT_EQ(view.scripts_in_force, std::vector<std::size_t> { 3 });
    EXPECT_TRUE(fixture.failures.empty());
}

TEST(WebView2Host, scripts_run_in_top_level_documents_only_with_the_bridge_first)
{
    HostFixture fixture;
    fixture.start();

    auto const& scripts = fixture.view().scripts;
    ASSERT_EQ(scripts.size(), 3u);
    // Order matters here: the bridge script is recognised by a name it contains and must be the
    // first one added.
    EXPECT_NE(scripts[0].find("__QUILLFEN_INTERNALS__"), std::string::npos);
    EXPECT_EQ(scripts[1], top_frame_only("window.__QUILLFEN_DESKTOP__ = true;"));
    // A script ending in a line comment still closes its guard.
    EXPECT_EQ(scripts[2], "if (window === window.top) {\n// the link-click script\n}\n");
    for (auto const& script : scripts)
        EXPECT_TRUE(script.starts_with("if (window === window.top) {\n")) << script;
}

// One request for a local page. `served_path` is the path the lookup should be given; the expected
// body comes from that same lookup, so the test follows the pages' content when it changes.
struct LocalPageCase {
    std::string_view name, uri;
    int status;
    std::string_view content_type, served_path;
};
// An unknown path still gets a page with status 200, and its query is left out of the lookup:
// `/no/such/page?x=1` is looked up as `/no/such/page`. A percent-encoded path is looked up as
// written, without decoding `%73`.
constexpr LocalPageCase local_page_cases[] = {
    { "splash", "https://qfapp.localhost/splash.html", 200, "text/html", "/splash.html" },
    { "root", "https://qfapp.localhost/", 200, "text/html", "/" },
    { "extension_fallback", "https://qfapp.localhost/splash", 200, "text/html", "/splash" },
    { "logo", "https://qfapp.localhost/logo.png", 200, "image/png", "/logo.png" },
    { "unknown_path", "https://qfapp.localhost/no/such/page?x=1", 200, "text/html", "/no/such/page" },
    { "percent_encoded", "https://qfapp.localhost/%73plash.html", 200, "text/html", "/%73plash.html" },
};

class LocalPages : public ::testing::TestWithParam<LocalPageCase> { };

TEST_P(LocalPages, are_answered_by_the_lookup_with_the_https_origin_allowed)
{
    auto const& page = GetParam();
    HostFixture fixture;
    fixture.start();
    // The runtime raises resource requests only for addresses that match a filter, so without this
    // one the local pages would go to the network.
    ASSERT_EQ(fixture.view().resource_filters.size(), 1u);
    EXPECT_EQ(fixture.view().resource_filters[0].first, "https://qfapp.localhost/*");
    EXPECT_EQ(fixture.view().resource_filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    auto args = fixture.view().request_resource(std::string(page.uri));
    ASSERT_TRUE(args->response);
    // The cast holds because the host makes its responses through the environment, which is a fake
    // here.
    auto& response = static_cast<testing::FakeResponse&>(*args->response.Get());
    EXPECT_EQ(response.status, page.status);
    // Compared as one string, so the order of the headers, the line break between them and the
    // lack of one at the end all count.
    EXPECT_EQ(response.headers,
        "Content-Type: " + std::string(page.content_type) + "\r\nAccess-Control-Allow-Origin: https://qfapp.localhost");
    EXPECT_EQ(response.body, lookup_page(embedded_pages(), page.served_path).body);
}

// The case name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores; new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(WebView2Host, LocalPages, ::testing::ValuesIn(local_page_cases),
    [](auto const& test) { return std::string(test.param.name); });

TEST(WebView2Host, another_host_is_answered_not_found)
{
    HostFixture fixture;
    fixture.start();
    // This host begins with the local host's name, so comparing prefixes would accept it. The fake
    // delivers the request although the filter does not cover it, which shows that the handler
    // checks the host for itself.
    auto args = fixture.view().request_resource("https://qfapp.localhost.evil/splash.html");
    auto& response = static_cast<testing::FakeResponse&>(*args->response.Get());
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.headers, "Content-Type: text/plain\r\nAccess-Control-Allow-Origin: https://qfapp.localhost");
}

TEST(WebView2Host, splash_page_completion_reaches_the_page_load_hook)
{
    HostFixture fixture;
    fixture.start();
    fixture.view().load(std::string(splash_page));
    using Load = std::pair<PageLoadEvent, std::string>;
    EXPECT_EQ(fixture.loads,
        (std::vector<Load> { { PageLoadEvent::Started, std::string(splash_page) },
            { PageLoadEvent::Finished, std::string(splash_page) } }));
}

// Each load is known by its NavigationId: a cancelled or superseded navigation's completion, which
// the runtime reports as cancelled under its own id, never fails the load that goes on, so the
// splash still finishes and hands over.
TEST(WebView2Host, cancelled_and_superseded_navigations_leave_the_current_load_alone)
{
    using Load = std::pair<PageLoadEvent, std::string>;
    {
        HostFixture refused_meanwhile;
        refused_meanwhile.start();
        auto& view = refused_meanwhile.view();
        // The splash is started but not yet committed, so the refused navigation that follows
        // falls in the middle of its load.
        view.start_navigation(std::string(splash_page), FALSE, FALSE);
        EXPECT_TRUE(view.start_navigation("https://elsewhere.example/", TRUE, FALSE)->cancel);
        view.commit();
        view.complete(true);
        // The refused navigation completes first, as cancelled, and the splash second. Only the
        // splash appears among the loads, since a refused navigation never counts as started.
        ASSERT_EQ(view.completed.size(), 2u);
        EXPECT_EQ(view.completed[0].second, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        EXPECT_EQ(refused_meanwhile.loads,
            (std::vector<Load> { { PageLoadEvent::Started, std::string(splash_page) },
                { PageLoadEvent::Finished, std::string(splash_page) } }));
    }
    {
        HostFixture superseded;
        superseded.start();
        auto& view = superseded.view();
        view.start_navigation(std::string(splash_page), FALSE, FALSE);
        view.start_navigation(std::string(app_page), FALSE, FALSE);
        // Starting the second navigation ends the first at once: the fake numbers navigations from
        // 1, and number 1 is reported as cancelled. The splash therefore has a start but no finish
        // among the loads below.
        ASSERT_EQ(view.completed.size(), 1u);
        EXPECT_EQ(view.completed[0], std::pair(UINT64 { 1 }, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED));
        view.commit();
        view.complete(true);
        EXPECT_EQ(superseded.loads,
            (std::vector<Load> { { PageLoadEvent::Started, std::string(splash_page) },
                { PageLoadEvent::Started, std::string(app_page) },
                { PageLoadEvent::Finished, std::string(app_page) } }));
    }
}

TEST(WebView2Host, refused_top_level_navigation_is_cancelled_and_opened_outside_once)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // Drops what showing the app recorded, so the counts below belong to this test's navigations
    // alone.
    fixture.decided.clear();
    fixture.loads.clear();

    auto refused = fixture.view().start_navigation("https://elsewhere.example/", TRUE, FALSE);
    EXPECT_TRUE(refused->cancel);
    EXPECT_EQ(fixture.decided, std::vector<std::string> { "https://elsewhere.example/" });
    EXPECT_EQ(fixture.opened_outside, std::vector<std::string> { "https://elsewhere.example/" });
    EXPECT_TRUE(fixture.loads.empty());

    // A redirect step of an allowed load is decided too.
    auto redirect = fixture.view().start_navigation("http://app.example/", FALSE, TRUE);
    // The host is the app's own, but the redirect leads to plain http, which the fixture's
    // decision refuses.
    EXPECT_TRUE(redirect->cancel);
    EXPECT_EQ(fixture.decided.size(), 2u);
    auto allowed = fixture.view().start_navigation("https://app.example/next", FALSE, FALSE);
    EXPECT_FALSE(allowed->cancel);
}

TEST(WebView2Host, frame_navigations_are_never_decided)
{
    HostFixture fixture;
    fixture.start();
    // The runtime reports frames' navigations only to FrameNavigationStarting's handlers.
    EXPECT_EQ(fixture.view().frame_navigation_starting.added, 0);
    // Shows that the host did subscribe to top-level navigations, so the zero above is not just a
    // host that listens to nothing.
    EXPECT_TRUE(fixture.view().navigation_starting.handler);
}

TEST(WebView2Host, new_window_request_is_handled_without_a_second_window)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    auto args = fixture.view().request_new_window("https://elsewhere.example/x", TRUE);
    // Marking the request as handled keeps the runtime from opening a window of its own; the hook
    // alone learns of the address.
    EXPECT_EQ(args->handled, TRUE);
    EXPECT_FALSE(args->new_window_given);
    EXPECT_EQ(fixture.new_windows, std::vector<std::string> { "https://elsewhere.example/x (gesture)" });
}

TEST(WebView2Host, bridge_call_from_the_app_is_answered_on_its_page)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // A message has three parts divided by line breaks: the call's number, the command as a JSON
    // string, and the arguments as JSON.
    fixture.view().post_from_page(std::string(app_page), "7\n\"plugin:notification|notify\"\n{\"options\":{}}");
    fixture.view().post_from_page(std::string(app_page), "8\n\"plugin:notification|request_permission\"\nnull");

    ASSERT_EQ(fixture.sink.calls.size(), 2u);
    EXPECT_EQ(fixture.sink.calls[0].request.command, "plugin:notification|notify");
    EXPECT_EQ(fixture.sink.calls[0].request.args_json, "{\"options\":{}}");
    EXPECT_EQ(fixture.sink.calls[0].request.page_url.href(), app_page);
    // An answer goes back as `r`, the call's number and a line break, then `1` and the result or
    // `0` and the error text. Call 7 answered with `null` gives `1null`; call 8, refused, gives
    // `0not allowed`.
    fixture.sink.calls[0].reply(std::string("null"));
    fixture.sink.calls[1].reply(make_error("not allowed"));
    EXPECT_EQ(fixture.view().posted, (std::vector<std::string> { "r7\n1null", "r8\n0not allowed" }));
}

TEST(WebView2Host, a_call_answered_while_it_is_made_reaches_its_page)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // From here on the sink answers before invoke() returns, so each reply reaches the host while
    // it is still handling the message.
    fixture.sink.answer_at_once = "true";
    for (int i = 0; i < 3; ++i)
        fixture.view().post_from_page(
            std::string(app_page), std::to_string(i) + "\n\"plugin:notification|is_permission_granted\"\nnull");
    EXPECT_EQ(fixture.view().posted, (std::vector<std::string> { "r0\n1true", "r1\n1true", "r2\n1true" }));
}

// The address a call is judged with follows every change the runtime reports, however often the
// page calls: the host keeps the parsed address only while the runtime's Source stays the same.
TEST(WebView2Host, every_call_carries_the_page_as_the_runtime_reports_it_now)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // At most one of `load` and `same_document` is set. With both empty the page simply calls
    // again, which is where a kept address is used a second time.
    struct Step {
        std::string_view name;
        std::string_view load; // a navigation to this address, or
        // A same-document change of the address: "ICoreWebView2::add_SourceChanged" (WebView2 Win32
        // reference) says Source changes with fragment navigations and the history API too,
        // without a NavigationStarting.
        std::string_view same_document;
        std::string_view page;
    };
    constexpr Step steps[] = {
        { "first", {}, {}, app_page },
        { "again", {}, {}, app_page },
        { "other_path", "https://app.example/other", {}, "https://app.example/other" },
        { "hash_change", {}, "https://app.example/other#x", "https://app.example/other#x" },
        { "history_push", {}, "https://app.example/pushed", "https://app.example/pushed" },
        { "back_to_the_first", app_page, {}, app_page },
    };
    std::size_t answered = 0;
    for (auto const& step : steps) {
        if (!step.load.empty()) {
            ASSERT_FALSE(fixture.view().load(std::string(step.load))) << step.name;
        }
        // Changes the address without raising a navigation event, so the host can notice only by
        // reading Source when the message arrives.
        if (!step.same_document.empty())
            fixture.view().source = std::string(step.same_document);
        fixture.view().post_from_page(std::string(step.page), "1\n\"plugin:notification|notify\"\n{}");
        ASSERT_EQ(fixture.sink.calls.size(), answered + 1) << step.name;
        EXPECT_EQ(fixture.sink.calls.back().request.page_url.href(), step.page) << step.name;
        fixture.sink.calls.back().reply(std::string("null"));
        ++answered;
    }
}

TEST(WebView2Host, answer_owed_to_a_page_that_was_replaced_is_dropped)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    fixture.view().post_from_page(std::string(app_page), "1\n\"plugin:notification|notify\"\n{}");
    // The new page has the same origin as the old one, so the origin cannot tell them apart; the
    // answer is owed to the earlier load.
    fixture.view().load("https://app.example/other");
    ASSERT_EQ(fixture.sink.calls.size(), 1u);
    // The reply can still be called after its page is gone; it simply posts nothing.
    fixture.sink.calls[0].reply(std::string("null"));
    EXPECT_TRUE(fixture.view().posted.empty());
}

struct SenderCase {
    std::string_view name, sender;
};
// The app's page is shown in each case, and only the sender's address differs. The local page is
// refused too: the decision lets it load, but that gives it no right to call the bridge. The last
// entry does not parse as an address.
constexpr SenderCase refused_senders[] = {
    { "frame_of_another_origin", "https://ads.example/frame.html" },
    { "plain_http", "http://app.example/home" },
    { "lookalike_host", "https://app.example.evil/home" },
    { "other_port", "https://app.example:8443/home" },
    { "local_page", "https://qfapp.localhost/splash.html" },
    { "not_a_url", "frame" },
};

class RefusedSenders : public ::testing::TestWithParam<SenderCase> { };

TEST_P(RefusedSenders, never_reach_the_bridge)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // The message itself is well formed, so only the sender can be the reason it is dropped.
    fixture.view().post_from_page(std::string(GetParam().sender), "1\n\"plugin:notification|notify\"\n{}");
    EXPECT_TRUE(fixture.sink.calls.empty());
    EXPECT_TRUE(fixture.view().posted.empty());
}

INSTANTIATE_TEST_SUITE_P(WebView2Host, RefusedSenders, ::testing::ValuesIn(refused_senders),
    [](auto const& test) { return std::string(test.param.name); });

TEST(WebView2Host, malformed_messages_are_ignored)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // Uses the table of bridge messages from the shared header and takes only the cases without a
    // reading. The sender is the app's own page, so the text alone is what gets them ignored.
    for (auto const& given : testing::bridge_call_cases) {
        if (!given.reading)
            fixture.view().post_from_page(std::string(app_page), std::string(given.message));
    }
    EXPECT_TRUE(fixture.sink.calls.empty());
    EXPECT_TRUE(fixture.view().posted.empty());
}

TEST(WebView2Host, answers_reach_the_page_whole_with_a_nul_in_them)
{
    using namespace std::string_literals;
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // The doubled backslash sends the six characters of a JSON escape, and reading the JSON turns
    // them into one NUL character inside the command.
    fixture.view().post_from_page(std::string(app_page), "5\n\"plugin:a\\u0000b\"\n{}");
    ASSERT_EQ(fixture.sink.calls.size(), 1u);
    // The `s` suffix keeps the text after the NUL; an ordinary literal compared as a C string
    // would end at `plugin:a`.
    EXPECT_EQ(fixture.sink.calls[0].request.command, "plugin:a\0b"s);
    fixture.sink.calls[0].reply(make_error(acl_refusal_message(fixture.sink.calls[0].request.command)));
    EXPECT_EQ(fixture.view().posted, std::vector<std::string> { "r5\n0Command plugin:a\0b not allowed by ACL"s });
}

TEST(WebView2Host, renderer_death_after_the_first_page_reloads_until_the_guard_stops)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // A frame's renderer leaves the page alone.
    fixture.view().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
    EXPECT_EQ(fixture.view().reloads, 0);

    for (int death = 0; death < 4; ++death)
        fixture.view().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    // The death that reaches the limit brings no reload. With a limit of three, the first two
    // deaths reload, and the third and fourth do nothing. Stopping this way is not reported as a
    // failure.
    EXPECT_EQ(fixture.view().reloads, static_cast<int>(CrashLoopGuard::deaths_allowed) - 1);
    EXPECT_TRUE(fixture.failures.empty());
}

// The browser process's exit closes the controller; the host makes a new environment and
// controller in the same window and shows the page again, until the crash-loop guard stops.
TEST(WebView2Host, browser_exit_after_the_first_page_recreates_the_web_view_and_shows_the_page_again)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    // Keeps the old controller alive after the host lets go of it, so its state can still be
    // examined.
    auto old_controller = fixture.environment->controller;
    fixture.view().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    EXPECT_EQ(old_controller->view->Navigate(L"https://app.example/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

    // The fixture supplied only one environment; the fake runtime makes another when its supply
    // runs out.
    ASSERT_EQ(fixture.runtime.created.size(), 2u);
    auto& renewed = *fixture.runtime.created[1]->controller.Get();
    EXPECT_EQ(fixture.runtime.created[1]->parent, reinterpret_cast<HWND>(0x1234));
    ASSERT_TRUE(renewed.bounds);
    EXPECT_EQ(renewed.bounds->right, 1280);
    // Scripts belong to one web view, so the new one gets them all again, and its first navigation
    // has to wait for them just as the original did.
    EXPECT_TRUE(renewed.view->navigations.empty());
    renewed.view->finish_script_additions();
    // The page asked for is the one that was shown when the process exited, not the splash.
    EXPECT_EQ(renewed.view->navigations, std::vector<std::string> { std::string(app_page) });
    EXPECT_EQ(renewed.view->scripts.size(), 3u);
    EXPECT_TRUE(fixture.host->has_controller());
    EXPECT_TRUE(fixture.failures.empty());

    // The new web view carries the page: its bridge and its loads reach the shell.
    renewed.view->load(std::string(app_page));
    renewed.view->post_from_page(std::string(app_page), "3\n\"plugin:notification|notify\"\n{}");
    EXPECT_EQ(fixture.sink.calls.size(), 1u);

    // The guard counts these exits with the renderer's deaths: the third within its window stops.
    for (int exit = 0; exit < 3; ++exit) {
        auto& current = *fixture.runtime.created.back()->controller->view.Get();
        current.finish_script_additions();
        current.load(std::string(app_page));
        current.fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }
    // Two environments exist before the loop. The loop's first exit is the second in all and makes
    // a third environment; its second exit is the third in all and makes none, and neither does
    // the last. Three remain, which equals the limit.
    EXPECT_EQ(fixture.runtime.created.size(), static_cast<std::size_t>(CrashLoopGuard::deaths_allowed));
    EXPECT_TRUE(fixture.failures.empty());
}

TEST(WebView2Host, failed_controller_creation_is_retried_once_with_a_new_environment)
{
    HostFixture fixture;
    // Only the first environment refuses; the one the runtime makes for the retry works.
    fixture.environment->controller_result = E_FAIL;
    fixture.start();
    ASSERT_EQ(fixture.runtime.created.size(), 2u);
    auto& view = *fixture.runtime.created[1]->controller->view.Get();
    view.finish_script_additions();
    EXPECT_EQ(view.navigations, std::vector<std::string> { std::string(splash_page) });
    EXPECT_TRUE(fixture.failures.empty());
}

TEST(WebView2Host, runtime_dying_before_the_first_page_stops_the_shell)
{
    HostFixture fixture;
    fixture.start();
    // start() only asks for the splash, and no load has finished, so the host has no page to
    // return to.
    fixture.view().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    // A second death after the shell has been told to stop must not report another failure or
    // cause a reload.
    fixture.view().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    EXPECT_EQ(fixture.failures.size(), 1u);
    EXPECT_EQ(fixture.view().reloads, 0);
    EXPECT_EQ(fixture.dialogs, 0);
}

TEST(WebView2Host, missing_runtime_shows_the_dialog_then_fails)
{
    HostFixture fixture;
    // This is the result the WebView2 loader gives when no runtime is installed, and the only one
    // in these tests that brings up the dialog.
    fixture.start(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(fixture.dialogs, 1);
    ASSERT_EQ(fixture.failures.size(), 1u);
    EXPECT_TRUE(fixture.failures[0].starts_with(runtime_missing_error)) << fixture.failures[0];
}

TEST(WebView2Host, other_creation_failures_stop_without_a_dialog)
{
    HostFixture environment_refused;
    environment_refused.start(E_ACCESSDENIED);
    EXPECT_EQ(environment_refused.dialogs, 0);
    EXPECT_EQ(environment_refused.failures.size(), 1u);

    // Refused again after the retry with a new environment.
    HostFixture controller_refused;
    controller_refused.environment->controller_result = E_UNEXPECTED;
    auto second = make_fake<FakeEnvironment>();
    second->controller_result = E_UNEXPECTED;
    // Without this second refusing environment the fake runtime would make a working one, and the
    // retry would succeed.
    controller_refused.runtime.ready.push_back(second);
    controller_refused.start();
    EXPECT_EQ(controller_refused.runtime.created.size(), 2u);
    EXPECT_EQ(controller_refused.dialogs, 0);
    // Both controllers were refused, yet the failure is reported once, after the retry.
    EXPECT_EQ(controller_refused.failures.size(), 1u);
    EXPECT_FALSE(controller_refused.host->has_controller());
}

// The runtime's objects refuse what the real runtime refuses: creation on a thread outside a
// single-threaded apartment, and calls from a thread other than their own. The shell's own
// apartment set-up is what makes its main thread fit.
TEST(WebView2Runtime, environment_needs_a_single_threaded_apartment_and_objects_their_own_thread)
{
    // Each attempt gets a fresh thread, because an apartment belongs to the thread that entered it
    // and the test's own thread is already in one. The starting result is neither of the expected
    // ones, so a thread that never reached the creation cannot pass.
    auto created_on = [](auto enter) {
        HRESULT result = E_UNEXPECTED;
        std::thread thread([&] {
            enter();
            FakeRuntime runtime;
            auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
            result = runtime.create(completed.Get());
            CoUninitialize();
        });
        // The thread writes to a local variable by reference, so it must end before the result is
        // returned.
        thread.join();
        return result;
    };
    EXPECT_EQ(created_on([] {}), CO_E_NOTINITIALIZED);
    EXPECT_EQ(
        created_on([] { static_cast<void>(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }), CO_E_NOTINITIALIZED);
    EXPECT_EQ(created_on([] { EXPECT_TRUE(enter_single_threaded_apartment()); }), S_OK);

    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    HRESULT from_worker = S_OK;
    std::thread([&] { from_worker = fixture.view().Navigate(L"https://app.example/"); }).join();
    EXPECT_EQ(from_worker, RPC_E_WRONG_THREAD);
    // The one navigation is the splash from the start; the refused call left no trace.
    EXPECT_EQ(fixture.view().navigations.size(), 1u);
}

TEST(WebView2Host, runtime_refusing_the_thread_stops_the_shell)
{
    HostFixture fixture;
    std::thread([&] {
        // The fixture entered the apartment on the test's thread only, so this worker has none.
        // The host is made, started and destroyed here, which keeps its whole life on one thread.
        fixture.host = std::make_unique<WebView2Host>(fixture.window, fixture.sink, fixture.options());
        fixture.host->start(fixture.factory());
        fixture.host.reset();
    }).join();
    ASSERT_EQ(fixture.failures.size(), 1u);
    // 0x800401F0 is CO_E_NOTINITIALIZED, the refusal for a thread without a fitting apartment; the
    // message must carry the code.
    EXPECT_NE(fixture.failures[0].find("0x800401F0"), std::string::npos) << fixture.failures[0];
    EXPECT_EQ(fixture.dialogs, 0);
}

TEST(WebView2Host, events_reach_the_top_level_document_framed)
{
    HostFixture fixture;
    fixture.start();
    fixture.show_app();
    fixture.host->emit("deep-link://new-url", "[\"quillfen://x\"]");
    // A payload that is not JSON is dropped whole. Only the first event is posted, as `e`, its
    // name, a line break and the payload.
    fixture.host->emit("deep-link://new-url", "not json");
    EXPECT_EQ(fixture.view().posted, std::vector<std::string> { "edeep-link://new-url\n[\"quillfen://x\"]" });
}

TEST(WebView2Host, closing_the_host_unsubscribes_and_closes_the_controller)
{
    HostFixture fixture;
    fixture.start();
    // Holds the controller past the host's end, since the checks below read it after the host is
    // gone.
    auto controller = fixture.environment->controller;
    fixture.host.reset();
    EXPECT_TRUE(controller->closed);
    // A handler left in place would let a late event call into a host that no longer exists.
    EXPECT_FALSE(controller->view->navigation_starting.handler);
    EXPECT_FALSE(controller->view->message_received.handler);
}

} // namespace
} // namespace qf::win32
