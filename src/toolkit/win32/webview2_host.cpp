#include "toolkit/win32/webview2_host.h"

#include "toolkit/bridge.h"
#include "toolkit/bridge_page.h"
#include "toolkit/context_menu_policy.h"
#include "toolkit/pages.h"
#include "toolkit/win32/host_strings.h"
#include "toolkit/win32/known_folders.h"
#include "toolkit/win32/runtime_dialog.h"
#include "toolkit/win32/webview2_bridge.h"
#include "toolkit/win32/webview2_settings.h"
#include "toolkit/win32/wide.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <shlwapi.h>

namespace qf::win32 {

namespace {

constexpr std::string_view allow_origin_header = "Access-Control-Allow-Origin";
// The core's menu action of each entry of the runtime's default context menu, by the entry's
// name ("ICoreWebView2ContextMenuItem", WebView2 Win32 reference); an unknown name is Other and goes.
MenuAction menu_action(std::wstring_view name)
{
    struct Entry {
        std::wstring_view name;
        MenuAction action;
    };
    static constexpr Entry entries[] = {
        { L"back", MenuAction::GoBack },
        { L"forward", MenuAction::GoForward },
        { L"reload", MenuAction::Reload },
        { L"cut", MenuAction::Cut },
        { L"copy", MenuAction::Copy },
        { L"paste", MenuAction::Paste },
        { L"pasteAndMatchStyle", MenuAction::PasteAsPlainText },
        { L"selectAll", MenuAction::SelectAll },
        { L"emoji", MenuAction::InsertEmoji },
        { L"openLinkInNewWindow", MenuAction::OpenLinkInNewWindow },
        { L"copyLinkLocation", MenuAction::CopyLinkAddress },
        { L"saveLinkAs", MenuAction::DownloadLink },
        { L"saveImageAs", MenuAction::DownloadImage },
        { L"copyImage", MenuAction::CopyImage },
        { L"copyImageLocation", MenuAction::CopyImageAddress },
        { L"saveMediaAs", MenuAction::DownloadVideo },
        { L"loop", MenuAction::ToggleMediaLoop },
        { L"showAllControls", MenuAction::ToggleMediaControls },
        { L"inspectElement", MenuAction::InspectElement },
    };
    for (auto const& entry : entries) {
        if (entry.name == name)
            return entry.action;
    }
    return MenuAction::Other;
}

// What the loader reports when no runtime is installed for this user or machine.
constexpr HRESULT runtime_missing_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The result is signed, so it is cast to match %lX. The text takes 10 characters and a terminator,
// which fits the 16-byte buffer: ERROR_FILE_NOT_FOUND as an HRESULT gives 0x80070002.
std::string hresult_text(HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
}

// Takes ownership: the SDK's buffer is freed here, so a pointer may be passed in once and not used
// afterwards. A null pointer counts as empty text.
std::string take_utf8(LPWSTR text)
{
    return to_utf8(take_co_text(text));
}

// A status other than 200 and 404 gets the phrase of a 500, so a new status from the page lookup
// needs its own case here.
wchar_t const* reason_phrase(int status)
{
    switch (status) {
    case 200:
        return L"OK";
    case 404:
        return L"Not Found";
    default:
        return L"Internal Server Error";
    }
}

// The local page for `uri`. The lookup names the custom-scheme origin in its header; the page was
// served under the HTTPS form, and that is the origin the header must name.
PageResponse local_page(EmbeddedPages const& pages, std::string const& uri)
{
    // Scheme and host must both match before the lookup sees the path; text that does not parse
    // takes the same 404 branch. The 404's origin header starts empty and is filled in by the loop
    // below.
    auto target = url::Url::parse(uri);
    PageResponse response = target && target->scheme() == "https" && target->host() == local_asset_https_host
        ? lookup_page(pages, target->path())
        : PageResponse { .status = 404,
              .content_type = "text/plain",
              .headers = { { std::string(allow_origin_header), {} } },
              .body = std::string(unknown_local_host_body) };
    // Runs over both kinds of response, so a found page and a 404 name the same origin. The
    // comparison is exact, including letter case.
    for (auto& [name, value] : response.headers) {
        if (name == allow_origin_header)
            value = local_pages_origin;
    }
    return response;
}

// Subscribes `function` to one event of `source`, and remembers how to unsubscribe.
template <class Handler, class Source, class Function>
HRESULT subscribe(Source* source, HRESULT (Source::*add)(Handler*, EventRegistrationToken*),
    HRESULT (Source::*remove)(EventRegistrationToken), REFIID iid, Function function,
    std::vector<std::function<void()>>& unsubscribe)
{
    EventRegistrationToken token {};
    auto handler = make_handler<Handler>(iid, std::move(function));
    HRESULT const result = (source->*add)(handler.Get(), &token);
    if (FAILED(result))
        return result;
    ComPtr<Source> owner(source);
    // A closed web view refuses the removal; it raises nothing any more either.
    unsubscribe.push_back([owner, remove, token] { ignore_failure((owner.Get()->*remove)(token)); });
    return S_OK;
}

} // namespace

// Swaps only the origin and keeps the path and whatever follows it. For /a.html under the custom
// scheme, substr() drops the origin and leaves "/a.html", which is appended to local_pages_origin.
std::string webview2_address(url::Url const& target)
{
    std::string const& href = target.href();
    // The slash closes the host name, so a longer host that merely begins with the same letters is
    // not rewritten.
    std::string const custom_form = std::string(local_asset_origin) + "/";
    if (href.starts_with(custom_form))
        return std::string(local_pages_origin) + href.substr(local_asset_origin.size());
    return href;
}

// m_self owns only a small cell holding this pointer, not the host. Callbacks keep weak references
// to the cell, so they neither prolong the host's life nor use it once it is gone.
WebView2Host::WebView2Host(Window& window, WindowEventSink& sink, Options options)
    : m_window(window)
    , m_sink(sink)
    , m_options(std::move(options))
    , m_self(std::make_shared<WebView2Host*>(this))
{
}

WebView2Host::~WebView2Host()
{
    m_self.reset();
    drop_web_view();
}

void WebView2Host::drop_web_view()
{
    for (auto& unsubscribe : m_unsubscribe)
        unsubscribe();
    m_unsubscribe.clear();
    // A controller that the runtime closed already refuses a second Close.
    if (m_controller)
        ignore_failure(m_controller->Close());
    m_view.Reset();
    m_controller.Reset();
    m_environment.Reset();
}

void WebView2Host::start(EnvironmentFactory create_environment)
{
    m_create_environment = std::move(create_environment);
    m_page_waiting = m_options.first_page;
    this->create_environment();
}

void WebView2Host::create_environment()
{
    auto options = make_environment_options();
    std::wstring const folder = m_options.data_folder ? m_options.data_folder->wstring() : std::wstring();
    std::weak_ptr<WebView2Host*> self = m_self;
    std::uint64_t const generation = ++m_generation;
    auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [self, generation](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto host = self.lock())
                (*host)->environment_created(generation, result, environment);
            return S_OK;
        });
    HRESULT const result = !options
        ? E_OUTOFMEMORY
        : m_create_environment(folder.empty() ? nullptr : folder.c_str(), options.Get(), completed.Get());
    if (FAILED(result))
        environment_created(generation, result, nullptr);
}

void WebView2Host::environment_created(std::uint64_t generation, HRESULT result, ICoreWebView2Environment* environment)
{
    if (m_failed || generation != m_generation || m_environment)
        return;
    if (result == runtime_missing_result) {
        if (m_options.show_runtime_missing)
            m_options.show_runtime_missing();
        return fail(std::string(runtime_missing_error), result);
    }
    if (FAILED(result) || environment == nullptr)
        return fail("cannot create the WebView2 environment", result);
    m_environment = environment;
    std::weak_ptr<WebView2Host*> self = m_self;
    auto completed = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [self, generation](HRESULT created, ICoreWebView2Controller* controller) {
            if (auto host = self.lock())
                (*host)->controller_created(generation, created, controller);
            return S_OK;
        });
    HRESULT const started = m_environment->CreateCoreWebView2Controller(m_options.parent, completed.Get());
    if (FAILED(started))
        controller_created(generation, started, nullptr);
}

void WebView2Host::controller_created(std::uint64_t generation, HRESULT result, ICoreWebView2Controller* controller)
{
    if (m_failed || generation != m_generation || m_controller)
        return;
    if (FAILED(result) || controller == nullptr) {
        // The runtime's advice for a controller that could not be made: one more try, with a new
        // environment.
        if (m_controller_retried)
            return fail("cannot create the WebView2 controller", FAILED(result) ? result : E_POINTER);
        m_controller_retried = true;
        m_environment.Reset();
        return create_environment();
    }
    m_controller = controller;
    m_controller_retried = false; // a later controller, after a browser exit, may be retried too
    if (HRESULT const got = m_controller->get_CoreWebView2(&m_view); FAILED(got) || !m_view)
        return fail("cannot reach the WebView2 web view", FAILED(got) ? got : E_POINTER);
    if (HRESULT const wired = wire(); FAILED(wired))
        return fail("cannot set up the WebView2 web view", wired);
    // The view keeps its default place and visibility when these are refused; the next change of
    // the window asks again.
    ignore_failure(m_controller->put_Bounds(m_bounds));
    ignore_failure(m_controller->put_IsVisible(m_visible ? TRUE : FALSE));
    if (m_focus_wanted)
        focus();
    if (m_page_waiting && !url::Url::parse(*m_page_waiting))
        return fail("the first page is not a valid URL: " + *m_page_waiting, E_INVALIDARG);
    navigate_when_ready();
}

void WebView2Host::script_added(std::uint64_t generation, HRESULT result)
{
    if (m_failed || generation != m_generation)
        return;
    // Without its scripts the page has no bridge and no desktop flag: the shell cannot run it.
    if (FAILED(result))
        return fail("cannot add a script to the WebView2 web view", result);
    if (m_scripts_waiting > 0)
        --m_scripts_waiting;
    navigate_when_ready();
}

// The runtime runs an added script only in documents created after the addition's completion, so
// the page waits for all of them.
void WebView2Host::navigate_when_ready()
{
    if (m_failed || !m_view || m_scripts_waiting > 0 || !m_page_waiting)
        return;
    auto page = url::Url::parse(*m_page_waiting);
    m_page_waiting.reset();
    if (!page)
        return fail("the page to show is not a valid URL", E_INVALIDARG);
    if (auto navigated = navigate(*page); !navigated)
        return fail(navigated.error().message, E_FAIL);
}

// The browser process exited: its controller is closed. A new environment and controller take
// the window, and show the page that was shown.
void WebView2Host::recreate(std::string page)
{
    drop_web_view();
    m_navigation.reset();
    m_load_tracker = PageLoadTracker {};
    // Answers owed to the lost page's calls are dropped.
    ++m_document;
    m_scripts_waiting = 0;
    m_page_waiting = std::move(page);
    create_environment();
}

HRESULT WebView2Host::wire()
{
    if (HRESULT const result = apply_webview2_settings(m_controller.Get(), m_view.Get()); FAILED(result))
        return result;

    // The bridge's object first, so that the services' scripts can use it. The runtime runs
    // these scripts in frames too; each one is guarded to do nothing there.
    std::vector<std::string> scripts { webview2_internals_script() };
    for (auto const& script : m_options.top_frame_scripts)
        scripts.push_back(top_frame_only(script));
    std::weak_ptr<WebView2Host*> const owner = m_self;
    m_scripts_waiting = scripts.size();
    for (auto const& script : scripts) {
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [owner, generation = m_generation](HRESULT result, LPCWSTR) {
                if (auto alive = owner.lock())
                    (*alive)->script_added(generation, result);
                return S_OK;
            });
        HRESULT const result = m_view->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), added.Get());
        if (FAILED(result))
            return result;
    }

    HRESULT result = m_view->AddWebResourceRequestedFilter(
        std::wstring(local_pages_filter).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(result))
        return result;

    // Every event of the web view is wired here; each handler translates and forwards. Frames'
    // own events (FrameNavigationStarting, a frame's WebMessageReceived) are deliberately not
    // heard: frames are never decided and never reach the bridge.
    std::weak_ptr<WebView2Host*> self = m_self;
    auto forward = [self](auto member) {
        return [self, member](ICoreWebView2*, auto* args) -> HRESULT {
            auto host = self.lock();
            return host ? ((*host)->*member)(args) : S_OK;
        };
    };
    ICoreWebView2* view = m_view.Get();
    if (FAILED(result
            = subscribe<ICoreWebView2NavigationStartingEventHandler>(view, &ICoreWebView2::add_NavigationStarting,
                &ICoreWebView2::remove_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
                forward(&WebView2Host::on_navigation_starting), m_unsubscribe)))
        return result;
    if (FAILED(result
            = subscribe<ICoreWebView2NavigationCompletedEventHandler>(view, &ICoreWebView2::add_NavigationCompleted,
                &ICoreWebView2::remove_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
                forward(&WebView2Host::on_navigation_completed), m_unsubscribe)))
        return result;
    if (FAILED(
            result = subscribe<ICoreWebView2NewWindowRequestedEventHandler>(view,
                &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                IID_ICoreWebView2NewWindowRequestedEventHandler, forward(&WebView2Host::on_new_window), m_unsubscribe)))
        return result;
    if (FAILED(result
            = subscribe<ICoreWebView2WebResourceRequestedEventHandler>(view, &ICoreWebView2::add_WebResourceRequested,
                &ICoreWebView2::remove_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
                forward(&WebView2Host::on_resource_requested), m_unsubscribe)))
        return result;
    if (FAILED(result = subscribe<ICoreWebView2WebMessageReceivedEventHandler>(view,
                   &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
                   IID_ICoreWebView2WebMessageReceivedEventHandler, forward(&WebView2Host::on_message), m_unsubscribe)))
        return result;
    if (FAILED(result = subscribe<ICoreWebView2ProcessFailedEventHandler>(view, &ICoreWebView2::add_ProcessFailed,
                   &ICoreWebView2::remove_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
                   forward(&WebView2Host::on_process_failed), m_unsubscribe)))
        return result;
    // The default context menu keeps what the core's menu rule keeps; runtimes older than the
    // context-menu event offer their whole default menu, which never has the inspector with
    // developer tools off.
    ComPtr<ICoreWebView2_11> menus;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(menus.GetAddressOf())))
        && FAILED(result = subscribe<ICoreWebView2ContextMenuRequestedEventHandler>(menus.Get(),
                      &ICoreWebView2_11::add_ContextMenuRequested, &ICoreWebView2_11::remove_ContextMenuRequested,
                      IID_ICoreWebView2ContextMenuRequestedEventHandler, forward(&WebView2Host::on_context_menu),
                      m_unsubscribe)))
        return result;
    // A new top-level document has committed.
    return subscribe<ICoreWebView2ContentLoadingEventHandler>(view, &ICoreWebView2::add_ContentLoading,
        &ICoreWebView2::remove_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler,
        forward(&WebView2Host::on_content_loading), m_unsubscribe);
}

void WebView2Host::fail(std::string message, HRESULT result)
{
    if (m_failed)
        return;
    // Set before the callback runs, so a failure raised from within it is not reported again. It
    // also makes later completions return early.
    m_failed = true;
    if (m_options.failed)
        m_options.failed(Error { message + " (" + hresult_text(result) + ")" });
}

// --- Handlers ---------------------------------------------------------------------------------

// Only the top-level document's navigations arrive here, redirects included; the core decides
// each one before any request leaves.
HRESULT WebView2Host::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args)
{
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)))
        return S_OK;
    std::string const text = take_utf8(uri);
    // Unknown flags read as the safer answer: not the user's gesture, and a fresh load.
    BOOL redirected = FALSE;
    BOOL user = FALSE;
    UINT64 id = 0;
    if (FAILED(args->get_IsRedirected(&redirected)))
        redirected = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user)))
        user = FALSE;
    // Every runtime with this event gives the id; without one, every navigation is the same one.
    if (FAILED(args->get_NavigationId(&id)))
        id = 0;
    auto target = url::Url::parse(text);
    if (target && m_options.hooks.navigation_decision
        && m_options.hooks.navigation_decision(
               m_window, *target, user ? NavigationInitiator::UserGesture : NavigationInitiator::Page)
            == NavigationDecision::Refuse)
        return args->put_Cancel(TRUE);
    if (!redirected && target) {
        m_navigation = id;
        if (auto started = m_load_tracker.step(EngineLoadStep::Started); started && m_options.hooks.page_load)
            m_options.hooks.page_load(m_window, *started, *target);
    }
    return S_OK;
}

HRESULT WebView2Host::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args)
{
    ++m_document;
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id)))
        id = 0;
    if (m_navigation && id != *m_navigation)
        return S_OK;
    report_load(m_load_tracker.step(EngineLoadStep::Committed));
    return S_OK;
}

HRESULT WebView2Host::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args)
{
    // The completion of a navigation other than the one under way: refused here, or superseded
    // by the one under way (the runtime reports both as cancelled). It says nothing of the page.
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id)))
        id = 0;
    if (id != m_navigation)
        return S_OK;
    m_navigation.reset();
    BOOL success = FALSE;
    if (FAILED(args->get_IsSuccess(&success)) || !success)
        report_load(m_load_tracker.step(EngineLoadStep::Failed)); // which reports nothing itself
    auto finished = m_load_tracker.step(EngineLoadStep::Finished);
    if (finished) {
        m_first_page_finished = true;
        if (auto page = url())
            m_shown_page = page->href();
    }
    report_load(finished);
    return S_OK;
}

void WebView2Host::report_load(std::optional<PageLoadEvent> event)
{
    if (!event || !m_options.hooks.page_load)
        return;
    // The address is read from the engine at this moment. When url() has none, as on about:blank,
    // the event is not reported.
    if (auto page = url())
        m_options.hooks.page_load(m_window, *event, *page);
}

// window.open and links aimed at a new window: handled without a window, so the runtime opens
// none; the core decides what becomes of the address.
HRESULT WebView2Host::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args)
{
    HRESULT const handled = args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)))
        return handled;
    auto target = url::Url::parse(take_utf8(uri));
    BOOL user = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user)))
        user = FALSE;
    if (target && m_options.hooks.new_window_requested)
        m_options.hooks.new_window_requested(
            m_window, *target, user ? NavigationInitiator::UserGesture : NavigationInitiator::Page);
    return handled;
}

HRESULT WebView2Host::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    // Returning without a response leaves the request to the runtime, which handles it as an
    // ordinary one.
    if (!m_options.pages || FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri)))
        return S_OK;
    PageResponse const page = local_page(*m_options.pages, take_utf8(uri));

    ComPtr<IStream> body;
    // The stream holds its own copy of the bytes, so the runtime can read it after `page` has gone
    // out of scope. Attach takes over the new stream's reference without adding another.
    body.Attach(
        SHCreateMemStream(reinterpret_cast<BYTE const*>(page.body.data()), static_cast<UINT>(page.body.size())));
    if (!body)
        return E_OUTOFMEMORY;
    // Lines are joined by CRLF with none at the end. The 404 gives "Content-Type: text/plain", a
    // CRLF, then the origin header with local_pages_origin.
    std::string headers = "Content-Type: " + page.content_type;
    for (auto const& [name, value] : page.headers)
        headers += "\r\n" + name + ": " + value;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT const made = m_environment->CreateWebResourceResponse(
        body.Get(), page.status, reason_phrase(page.status), to_wide(headers).c_str(), &response);
    if (FAILED(made))
        return made;
    return args->put_Response(response.Get());
}

// Calls of the top-level document only (frames post to their own event, which is not heard), and
// only from a document of the origin the engine reports for the top-level page. A message that
// fails that test comes from a document that is no longer the page; it is dropped unanswered,
// since an answer would reach the page that replaced it.
HRESULT WebView2Host::on_message(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw)))
        return S_OK;
    std::string const text = take_utf8(raw);
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source)))
        return S_OK;
    std::string const sender = take_utf8(source);
    auto call = read_bridge_call(text);
    if (!call)
        return S_OK;
    auto page = url();
    if (!bridge_sender_is_page(sender, page))
        return S_OK;
    if (m_calls_in_flight >= max_calls_in_flight) {
        post_text(bridge_reply_message(call->id, make_error(std::string(too_many_calls_message))));
        return S_OK;
    }
    ++m_calls_in_flight;
    std::weak_ptr<WebView2Host*> self = m_self;
    m_sink.invoke(m_window, InvokeRequest { std::move(call->command), std::string(call->args), std::move(*page) },
        [self, document = m_document, id = call->id](Result<std::string> answer) {
            auto host = self.lock();
            if (!host)
                return;
            --(*host)->m_calls_in_flight;
            if ((*host)->m_document == document)
                (*host)->post_text(bridge_reply_message(id, answer));
        });
    return S_OK;
}

HRESULT WebView2Host::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
    if (FAILED(args->get_ProcessFailedKind(&kind)))
        return S_OK;
    bool const renderer = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    bool const browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    // Frames' renderers, an unresponsive renderer (it may recover) and helper processes leave the
    // page as it is.
    if (!renderer && !browser)
        return S_OK;
    if (!m_first_page_finished) {
        fail("the WebView2 runtime ended before the first page had loaded", E_FAIL);
        return S_OK;
    }
    if (m_crashes.died(m_options.now()) != CrashResponse::Reload)
        return S_OK;
    if (renderer)
        return m_view->Reload();
    // The controller is closed: this web view shows nothing any more. The page comes back in a
    // new one.
    recreate(m_shown_page.empty() ? m_options.first_page : m_shown_page);
    return S_OK;
}

HRESULT WebView2Host::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(&items)) || !items || FAILED(items->get_Count(&count)))
        return S_OK;
    // Which entries stay, read first; then the others go from the end, so that the indexes hold.
    std::vector<bool> keep(count, false);
    std::optional<UINT32> last_kept;
    bool previous_separator = true; // a separator at the top goes
    for (UINT32 index = 0; index < count; ++index) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind {};
        if (FAILED(items->GetValueAtIndex(index, &item)) || !item || FAILED(item->get_Kind(&kind)))
            continue;
        bool const separator = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
        LPWSTR name = nullptr;
        if (separator)
            keep[index] = !previous_separator;
        else if (SUCCEEDED(item->get_Name(&name)))
            keep[index] = keeps_menu_entry(menu_action(take_co_text(name)));
        if (keep[index]) {
            previous_separator = separator;
            last_kept = index;
        }
    }
    // A separator left at the bottom goes too.
    if (last_kept && previous_separator)
        keep[*last_kept] = false;
    for (UINT32 index = count; index-- > 0;) {
        // An entry that cannot be removed stays: the menu is still the runtime's own.
        if (!keep[index])
            ignore_failure(items->RemoveValueAtIndex(index));
    }
    return S_OK;
}

// --- Requests ---------------------------------------------------------------------------------

void WebView2Host::set_bounds(RECT client_area)
{
    m_bounds = client_area;
    if (m_controller)
        ignore_failure(m_controller->put_Bounds(client_area));
}

void WebView2Host::set_visible(bool visible)
{
    m_visible = visible;
    if (m_controller)
        ignore_failure(m_controller->put_IsVisible(visible ? TRUE : FALSE));
}

void WebView2Host::parent_moved()
{
    if (m_controller)
        ignore_failure(m_controller->NotifyParentWindowPositionChanged());
}

void WebView2Host::focus()
{
    m_focus_wanted = m_controller == nullptr;
    if (m_controller)
        ignore_failure(m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
}

std::optional<url::Url> WebView2Host::url() const
{
    LPWSTR source = nullptr;
    if (!m_view || FAILED(m_view->get_Source(&source)))
        return std::nullopt;
    std::string const text = take_utf8(source);
    if (text.empty() || text == "about:blank")
        return std::nullopt;
    return m_page.page(text);
}

// Success means the navigation was accepted for starting, not that the page loaded or that the
// core allowed it; those outcomes arrive through the events.
Result<void> WebView2Host::navigate(url::Url const& target)
{
    if (!m_view)
        return make_error("the web view is not ready");
    if (HRESULT const result = m_view->Navigate(to_wide(webview2_address(target)).c_str()); FAILED(result))
        return make_error("the web view cannot navigate (" + hresult_text(result) + ")");
    return {};
}

// The whole payload is checked: {"a":1} is sent, while {a:1} and empty text are dropped without an
// error to the caller.
void WebView2Host::emit(std::string_view event, std::string_view payload)
{
    // The page parses the payload; text that is not JSON is not sent.
    if (nlohmann::json::accept(payload))
        post_text(bridge_event_message(event, payload));
}

// The host is created on the heap and keeps that address when the pointer is returned, which
// m_self relies on. A failure that start() meets at once calls web_runtime_failed before this
// function returns, so the caller does not have the host yet.
std::unique_ptr<WebView2Host> start_main_web_view(HWND parent, Window& window, WindowEventSink& sink,
    WindowOptions const& window_options, PlatformOptions const& platform)
{
    WebView2Host::Options options;
    options.parent = parent;
    options.data_folder = webview2_data_folder(known_folder(KnownFolder::LocalAppData), platform.identifier);
    options.pages = platform.pages;
    options.first_page = window_options.first_page;
    options.top_frame_scripts = window_options.top_frame_scripts;
    options.hooks = window_options.hooks;
    // The runtime was there when the loop started but is gone now: the empty window goes before the
    // dialog, which has no owner, so that the dialog is all the user sees of the shell.
    options.show_runtime_missing = [parent] {
        ShowWindow(parent, SW_HIDE);
        show_runtime_missing_dialog();
    };
    options.failed = platform.web_runtime_failed;
    auto host = std::make_unique<WebView2Host>(window, sink, std::move(options));
    // Done before start(), so the controller gets the real client area when it is created;
    // otherwise it would begin with an empty rectangle until the next resize.
    if (RECT client {}; GetClientRect(parent, &client))
        host->set_bounds(client);
    host->start(installed_runtime_environment());
    return host;
}

WebView2Host::EnvironmentFactory installed_runtime_environment()
{
    return [](PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
        // The loader's result is returned unchanged, since start() and environment_created() tell
        // a missing runtime by its exact code.
        return CreateCoreWebView2EnvironmentWithOptions(nullptr, data_folder, options, completed);
    };
}

void WebView2Host::post_text(std::string const& text)
{
    if (!m_view)
        return;
    // Sent as JSON, which the page receives as the string it spells: a wide C string would end at
    // a NUL in an answer. A message the web view does not take has no one to report to: the page
    // waits for it as for an answer lost with its page.
    ignore_failure(m_view->PostWebMessageAsJson(to_wide(bridge_message_json(text)).c_str()));
}

} // namespace qf::win32
