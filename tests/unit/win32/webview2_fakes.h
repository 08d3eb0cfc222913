#pragma once

// In-process fakes of the WebView2 runtime, built on the SDK's own interfaces (the stubs are
// generated from WebView2.h): an environment, a controller, a web view with its settings, and the
// event arguments the glue reads. They record what the glue asks of them, and a test raises the
// web view's events through them as the runtime would.
//
// The fakes keep the runtime's rules that the glue could break, each from Microsoft's WebView2
// reference (the page is named beside the rule), and refuse what the real runtime refuses:
// creation outside a single-threaded apartment, calls from another thread, calls on a closed
// controller. Completions come at once, except those of AddScriptToExecuteOnDocumentCreated,
// which wait for finish_script_additions() as the runtime's wait for a later turn of the loop.
// Nothing here needs GoogleTest: a program of its own can hold these fakes too.

#include "toolkit/win32/webview2_com.h"
#include "toolkit/win32/wide.h"
#include "webview2_stubs.h"

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <objbase.h>
#include <optional>
#include <string>
#include <vector>

namespace qf::testing {

using win32::ComPtr;

// Attach adds no reference, so the ComPtr takes over the one the new object starts with. Plain
// assignment would add a second one and leak the object.
template <class T, class... Args> ComPtr<T> make_fake(Args&&... args)
{
    ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// An [out] interface pointer with its own reference. (ComPtr::CopyTo would need __uuidof, which
// mingw-w64 does not know for the SDK's interfaces.)
template <class T, class Interface> HRESULT give(ComPtr<T> const& object, Interface** out)
{
    *out = object.Get();
    // An empty ComPtr gives a null pointer and still S_OK.
    if (*out)
        (*out)->AddRef();
    return S_OK;
}

// Makes the text for an [out] string parameter. The caller owns and frees such strings under
// WebView2's rules, so a getter must give out a copy and not a pointer into the fake.
inline LPWSTR co_text(std::string_view utf8)
{
    return win32::co_text_copy(win32::to_wide(utf8));
}

// What a closed controller and its web view answer. "ICoreWebView2Controller::Close" (WebView2
// Win32 reference): after Close, or after the browser process exited, "all other methods fail"
// with this result.
inline constexpr HRESULT closed_result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The creation rule of "CreateCoreWebView2EnvironmentWithOptions" (WebView2 Win32 reference,
// globals): the calling thread must be a single-threaded apartment (CoInitializeEx with
// COINIT_APARTMENTTHREADED); on any other thread the function fails with CO_E_NOTINITIALIZED.
inline HRESULT environment_creation_result()
{
    APTTYPE type {};
    APTTYPEQUALIFIER qualifier {};
    if (FAILED(CoGetApartmentType(&type, &qualifier)) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA))
        return CO_E_NOTINITIALIZED;
    return S_OK;
}

// The thread rule of "Threading model for WebView2 apps" (Microsoft Edge WebView2 concepts): the
// objects belong to the thread that created the environment, and a call from any other thread
// fails with RPC_E_WRONG_THREAD. Every fake object checks it in the calls the glue makes.
class ThreadBound {
public:
    [[nodiscard]] HRESULT refused() const { return GetCurrentThreadId() == m_thread ? S_OK : RPC_E_WRONG_THREAD; }

private:
    DWORD m_thread { GetCurrentThreadId() };
};

// A closed controller's state, shared by the controller and its web view.
struct ControllerState : ThreadBound {
    bool closed { false };
    [[nodiscard]] HRESULT refused() const
    {
        if (HRESULT const wrong = ThreadBound::refused(); FAILED(wrong))
            return wrong;
        return closed ? closed_result : S_OK;
    }
};

#define QF_FAKE_REFUSE(state)                                                                                          \
    if (HRESULT const refused = (state).refused(); FAILED(refused))                                                    \
    return refused

class FakeSettings final : public StubICoreWebView2Settings {
public:
    // Keyed by the property name, for example "IsScriptEnabled". A missing key means the glue did
    // not set the property, which is different from setting it to FALSE.
    std::map<std::string, BOOL> given;

// Defines one setter: QF_FAKE_SETTING(IsScriptEnabled) becomes put_IsScriptEnabled, which stores
// its value under that same name. A setting the glue starts to use needs a line of its own below.
#define QF_FAKE_SETTING(name)                                                                                          \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override                                                          \
    {                                                                                                                  \
        given[#name] = value;                                                                                          \
        return S_OK;                                                                                                   \
    }
    QF_FAKE_SETTING(IsScriptEnabled)
    QF_FAKE_SETTING(IsWebMessageEnabled)
    QF_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    QF_FAKE_SETTING(IsStatusBarEnabled)
    QF_FAKE_SETTING(AreDevToolsEnabled)
    QF_FAKE_SETTING(AreDefaultContextMenusEnabled)
    QF_FAKE_SETTING(AreHostObjectsAllowed)
    QF_FAKE_SETTING(IsZoomControlEnabled)
    QF_FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef QF_FAKE_SETTING
};

// Filled in by FakeEnvironment::CreateWebResourceResponse. It overrides no getters, so a test
// reads the fields through the concrete type.
class FakeResponse final : public StubICoreWebView2WebResourceResponse {
public:
    int status { 0 };
    std::string reason;
    std::string headers;
    std::string body;
};

class FakeRequest final : public StubICoreWebView2WebResourceRequest {
public:
    explicit FakeRequest(std::string uri)
        : m_uri(std::move(uri))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_text(m_uri);
        return S_OK;
    }

private:
    std::string m_uri;
};

class FakeResourceRequestedArgs final : public StubICoreWebView2WebResourceRequestedEventArgs {
public:
    explicit FakeResourceRequestedArgs(std::string uri)
        : m_request(make_fake<FakeRequest>(std::move(uri)))
    {
    }
    // Null until the glue answers the request, so a test can tell an ignored request from an
    // answered one.
    ComPtr<ICoreWebView2WebResourceResponse> response;

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override
    {
        // The caller gets a reference of its own, and each call gives the same request object.
        return give(m_request, request);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override
    {
        // The assignment takes a reference, so the response is still there for the test after the
        // glue has released its own. A later answer replaces an earlier one.
        response = given;
        return S_OK;
    }

private:
    ComPtr<FakeRequest> m_request;
};

class FakeNavigationStartingArgs final : public StubICoreWebView2NavigationStartingEventArgs {
public:
    FakeNavigationStartingArgs(std::string uri, BOOL user, BOOL redirected, UINT64 id)
        : m_uri(std::move(uri))
        , m_user(user)
        , m_redirected(redirected)
        , m_id(id)
    {
    }
    BOOL cancel { FALSE };

    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = m_id;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_text(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override
    {
        *value = m_redirected;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value;
        return S_OK;
    }

private:
    std::string m_uri;
    BOOL m_user;
    BOOL m_redirected;
    UINT64 m_id;
};

class FakeNavigationCompletedArgs final : public StubICoreWebView2NavigationCompletedEventArgs {
public:
    FakeNavigationCompletedArgs(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status)
        : m_id(id)
        , m_status(status)
    {
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override
    {
        *value = m_status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override
    {
        *value = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = m_id;
        return S_OK;
    }

private:
    UINT64 m_id;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
};

class FakeContentLoadingArgs final : public StubICoreWebView2ContentLoadingEventArgs {
public:
    explicit FakeContentLoadingArgs(UINT64 id)
        : m_id(id)
    {
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = m_id;
        return S_OK;
    }

private:
    UINT64 m_id;
};

class FakeNewWindowArgs final : public StubICoreWebView2NewWindowRequestedEventArgs {
public:
    FakeNewWindowArgs(std::string uri, BOOL user)
        : m_uri(std::move(uri))
        , m_user(user)
    {
    }
    // Both fields stay false if the glue leaves the request alone, so a test can tell that from a
    // request it handled.
    BOOL handled { FALSE };
    bool new_window_given { false };

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = co_text(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override
    {
        // Records only that the call was made. The view passed in is neither kept nor checked, so
        // a null one counts as well.
        new_window_given = true;
        return S_OK;
    }

private:
    std::string m_uri;
    BOOL m_user;
};

class FakeMessageArgs final : public StubICoreWebView2WebMessageReceivedEventArgs {
public:
    // The source is whatever the test passes and is not tied to the view's current address, so a
    // message can come from another origin than the loaded page.
    FakeMessageArgs(std::string source, std::string text)
        : m_source(std::move(source))
        , m_text(std::move(text))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override
    {
        *value = co_text(m_source);
        return S_OK;
    }
    // Succeeds for every message, so this fake cannot stand for a page that posts something other
    // than a string.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override
    {
        *value = co_text(m_text);
        return S_OK;
    }

private:
    std::string m_source;
    std::string m_text;
};

class FakeProcessFailedArgs final : public StubICoreWebView2ProcessFailedEventArgs {
public:
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : m_kind(kind)
    {
    }
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override
    {
        *kind = m_kind;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// The name a fake menu gives its separators; the glue knows them by their kind.
inline constexpr std::string_view menu_separator = "-";

class FakeMenuItem final : public StubICoreWebView2ContextMenuItem {
public:
    explicit FakeMenuItem(std::string name)
        : m_name(std::move(name))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override
    {
        *value = co_text(m_name == menu_separator ? "separator" : m_name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override
    {
        *value = m_name == menu_separator ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                          : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        return S_OK;
    }

private:
    std::string m_name;
};

class FakeMenuItems final : public StubICoreWebView2ContextMenuItemCollection {
public:
    // The live menu: removals change this vector, and afterwards it holds what the glue left in
    // place.
    std::vector<std::string> names;
    explicit FakeMenuItems(std::vector<std::string> given)
        : names(std::move(given))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override
    {
        *value = static_cast<UINT32>(names.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** value) override
    {
        // The index is unsigned, so one comparison covers the whole range. On failure the output
        // pointer is left unwritten.
        if (index >= names.size())
            return E_INVALIDARG;
        // Each call makes a new item, so two calls for one index give different objects. The
        // temporary ComPtr releases its reference at the end of the statement, which leaves the
        // caller's as the only one.
        return give(make_fake<FakeMenuItem>(names[index]), value);
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override
    {
        if (index >= names.size())
            return E_INVALIDARG;
        // Later entries move down by one: after removing index 0 of { a, b, c }, index 0 is b and
        // the count is 2. A loop that removes entries must go backwards or stay at the same index.
        names.erase(names.begin() + index);
        return S_OK;
    }
};

class FakeContextMenuArgs final : public StubICoreWebView2ContextMenuRequestedEventArgs {
public:
    // Kept as the concrete type so that a test can read the remaining names from the returned
    // arguments.
    ComPtr<FakeMenuItems> items;
    BOOL handled { FALSE };
    explicit FakeContextMenuArgs(std::vector<std::string> names)
        : items(make_fake<FakeMenuItems>(std::move(names)))
    {
    }
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override
    {
        return give(items, value);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value;
        return S_OK;
    }
};

// One event of the web view: its handler, while one is subscribed.
template <class Handler> struct FakeEvent {
    // There is room for one handler only, and adding a second replaces the first. The reference
    // held here keeps the handler alive until it is removed or replaced.
    ComPtr<Handler> handler;
    HRESULT add(Handler* given, EventRegistrationToken* token)
    {
        handler = given;
        // Tokens count up from 1, so a token that was given out differs from one still initialised
        // to zero.
        token->value = ++added;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken)
    {
        // The token is not compared: any removal drops whichever handler is present.
        handler.Reset();
        return S_OK;
    }
    // Removal does not lower it, so after adding, removing and adding again it is 2 with one
    // handler subscribed.
    int added { 0 };
};

class FakeWebView final : public StubICoreWebView2_11 {
public:
    ComPtr<FakeSettings> settings { make_fake<FakeSettings>() };
    std::vector<std::string> scripts;
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> resource_filters;
    std::vector<std::string> navigations;
    // For each Navigate, how many of the scripts had their add-completion by then.
    std::vector<std::size_t> scripts_in_force;
    std::vector<std::string> posted;
    int reloads { 0 };
    std::string source { "about:blank" };
    // The navigations that completed, by id, with their status.
    std::vector<std::pair<UINT64, COREWEBVIEW2_WEB_ERROR_STATUS>> completed;
    ControllerState state;

    FakeEvent<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    FakeEvent<ICoreWebView2ContentLoadingEventHandler> content_loading;
    FakeEvent<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
    // No method below raises this one; start_navigation serves only the top-level event. A test
    // has to invoke its handler directly.
    FakeEvent<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
    FakeEvent<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    FakeEvent<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    FakeEvent<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    FakeEvent<ICoreWebView2ProcessFailedEventHandler> process_failed;
    FakeEvent<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;

    // The runtime's steps of a top-level load that the glue lets through. Returns whether the
    // glue cancelled it.
    bool load(std::string const& uri, BOOL user = FALSE, bool succeed = true)
    {
        auto starting = start_navigation(uri, user, FALSE);
        if (starting->cancel)
            return true;
        commit();
        complete(succeed);
        return false;
    }
    // A navigation's start. "Navigation events for WebView2 apps" (Microsoft Edge WebView2
    // concepts): every navigation has its own NavigationId, kept across its redirects; one that
    // NavigationStarting cancels, and one that a later navigation supersedes, completes with
    // IsSuccess FALSE and COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED under its own id (the
    // superseded one after the new one's NavigationStarting).
    ComPtr<FakeNavigationStartingArgs> start_navigation(std::string const& uri, BOOL user, BOOL redirected)
    {
        UINT64 const id = redirected && m_pending ? *m_pending : ++m_last_id;
        auto args = make_fake<FakeNavigationStartingArgs>(uri, user, redirected, id);
        if (navigation_starting.handler)
            navigation_starting.handler->Invoke(this, args.Get());
        if (args->cancel) {
            if (m_pending == id)
                m_pending.reset();
            raise_completed(id, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return args;
        }
        if (m_pending && *m_pending != id)
            raise_completed(*m_pending, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        m_pending = id;
        m_pending_uri = uri;
        return args;
    }
    // The pending navigation's document commits (ContentLoading): it is the page now.
    void commit()
    {
        if (!m_pending)
            return;
        source = m_pending_uri;
        auto args = make_fake<FakeContentLoadingArgs>(*m_pending);
        if (content_loading.handler)
            content_loading.handler->Invoke(this, args.Get());
    }
    void complete(bool succeed)
    {
        if (!m_pending)
            return;
        UINT64 const id = *m_pending;
        m_pending.reset();
        raise_completed(
            id, succeed ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    }
    // "ICoreWebView2::AddScriptToExecuteOnDocumentCreated" (WebView2 Win32 reference): the script
    // runs in documents created after its completion handler was called; a Navigate issued before
    // that is not promised it. The completions come here, as on a later turn of the loop.
    void finish_script_additions()
    {
        auto handlers = std::move(m_script_additions);
        m_script_additions.clear();
        for (auto& handler : handlers) {
            ++m_scripts_added;
            handler->Invoke(S_OK, L"script");
        }
    }
    [[nodiscard]] std::size_t script_additions_waiting() const { return m_script_additions.size(); }
    ComPtr<FakeNewWindowArgs> request_new_window(std::string const& uri, BOOL user)
    {
        auto args = make_fake<FakeNewWindowArgs>(uri, user);
        if (new_window_requested.handler)
            new_window_requested.handler->Invoke(this, args.Get());
        return args;
    }
    ComPtr<FakeResourceRequestedArgs> request_resource(std::string const& uri)
    {
        auto args = make_fake<FakeResourceRequestedArgs>(uri);
        if (resource_requested.handler)
            resource_requested.handler->Invoke(this, args.Get());
        return args;
    }
    void post_from_page(std::string const& sender, std::string const& text)
    {
        auto args = make_fake<FakeMessageArgs>(sender, text);
        if (message_received.handler)
            message_received.handler->Invoke(this, args.Get());
    }
    ComPtr<FakeContextMenuArgs> open_context_menu(std::vector<std::string> names)
    {
        auto args = make_fake<FakeContextMenuArgs>(std::move(names));
        if (context_menu.handler)
            context_menu.handler->Invoke(this, args.Get());
        return args;
    }
    // "Handling process-related events in WebView2" (Microsoft Edge WebView2 concepts): when the
    // browser process exits, every controller of its environment is closed (later calls fail) and
    // the app must create a new environment and controller to show web content again.
    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    {
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
            state.closed = true;
        auto args = make_fake<FakeProcessFailedArgs>(kind);
        if (process_failed.handler)
            process_failed.handler->Invoke(this, args.Get());
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override
    {
        QF_FAKE_REFUSE(state);
        return give(settings, value);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override
    {
        QF_FAKE_REFUSE(state);
        *uri = co_text(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        QF_FAKE_REFUSE(state);
        navigations.push_back(win32::to_utf8(uri));
        scripts_in_force.push_back(m_scripts_added);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        QF_FAKE_REFUSE(state);
        ++reloads;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override
    {
        QF_FAKE_REFUSE(state);
        posted.push_back(win32::to_utf8(text));
        return S_OK;
    }
    // ICoreWebView2::PostWebMessageAsJson: the page's message event carries the value the JSON
    // text spells (event.data), so a JSON string arrives as that string, NULs included; text that
    // is not JSON is refused with E_INVALIDARG. Strings are all the shell posts.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        QF_FAKE_REFUSE(state);
        auto value = nlohmann::json::parse(win32::to_utf8(json), nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return E_INVALIDARG;
        posted.push_back(value.is_string() ? value.get<std::string>() : value.dump());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        QF_FAKE_REFUSE(state);
        scripts.push_back(win32::to_utf8(script));
        if (handler)
            m_script_additions.emplace_back(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override
    {
        QF_FAKE_REFUSE(state);
        resource_filters.emplace_back(win32::to_utf8(uri), context);
        return S_OK;
    }

#define QF_FAKE_EVENT(name, member, handler_type)                                                                      \
    HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) override                \
    {                                                                                                                  \
        QF_FAKE_REFUSE(state);                                                                                         \
        return member.add(handler, token);                                                                             \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override                                     \
    {                                                                                                                  \
        QF_FAKE_REFUSE(state);                                                                                         \
        return member.remove(token);                                                                                   \
    }
    QF_FAKE_EVENT(NavigationStarting, navigation_starting, ICoreWebView2NavigationStartingEventHandler)
    QF_FAKE_EVENT(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
    QF_FAKE_EVENT(NavigationCompleted, navigation_completed, ICoreWebView2NavigationCompletedEventHandler)
    QF_FAKE_EVENT(FrameNavigationStarting, frame_navigation_starting, ICoreWebView2NavigationStartingEventHandler)
    QF_FAKE_EVENT(NewWindowRequested, new_window_requested, ICoreWebView2NewWindowRequestedEventHandler)
    QF_FAKE_EVENT(WebResourceRequested, resource_requested, ICoreWebView2WebResourceRequestedEventHandler)
    QF_FAKE_EVENT(WebMessageReceived, message_received, ICoreWebView2WebMessageReceivedEventHandler)
    QF_FAKE_EVENT(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
    QF_FAKE_EVENT(ContextMenuRequested, context_menu, ICoreWebView2ContextMenuRequestedEventHandler)
#undef QF_FAKE_EVENT

private:
    void raise_completed(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status)
    {
        completed.emplace_back(id, status);
        auto args = make_fake<FakeNavigationCompletedArgs>(id, status);
        if (navigation_completed.handler)
            navigation_completed.handler->Invoke(this, args.Get());
    }

    UINT64 m_last_id { 0 };
    std::optional<UINT64> m_pending;
    std::string m_pending_uri;
    std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> m_script_additions;
    std::size_t m_scripts_added { 0 };
};

class FakeController final : public StubICoreWebView2Controller4 {
public:
    ComPtr<FakeWebView> view { make_fake<FakeWebView>() };
    // Empty until the glue sets it, which separates a value never given from an all-zero
    // rectangle. The two optional flags below work the same way, and each keeps only the latest
    // value.
    std::optional<RECT> bounds;
    std::optional<BOOL> visible;
    std::optional<BOOL> external_drop;
    int parent_moves { 0 };
    // Every request in order, so a test can check both the reasons and how often focus was moved.
    std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;
    // Close was called (the web view's state says whether the controller is closed for any reason).
    bool closed { false };

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override
    {
        QF_FAKE_REFUSE(view->state);
        return give(view, value);
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override
    {
        QF_FAKE_REFUSE(view->state);
        bounds = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        QF_FAKE_REFUSE(view->state);
        visible = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override
    {
        QF_FAKE_REFUSE(view->state);
        ++parent_moves;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override
    {
        QF_FAKE_REFUSE(view->state);
        focus_moves.push_back(reason);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override
    {
        QF_FAKE_REFUSE(view->state);
        external_drop = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        if (HRESULT const wrong = view->state.ThreadBound::refused(); FAILED(wrong))
            return wrong;
        closed = true;
        view->state.closed = true;
        return S_OK;
    }
};

class FakeEnvironment final : public StubICoreWebView2Environment {
public:
    ComPtr<FakeController> controller { make_fake<FakeController>() };
    // What CreateCoreWebView2Controller completes with.
    HRESULT controller_result { S_OK };
    HWND parent { nullptr };
    ThreadBound thread;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        QF_FAKE_REFUSE(thread);
        parent = parent_window;
        return handler->Invoke(controller_result, SUCCEEDED(controller_result) ? controller.Get() : nullptr);
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override
    {
        QF_FAKE_REFUSE(thread);
        auto made = make_fake<FakeResponse>();
        made->status = status;
        made->reason = win32::to_utf8(reason);
        made->headers = win32::to_utf8(headers);
        char buffer[4096];
        ULONG read = 0;
        while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
            made->body.append(buffer, read);
        return give(made, response);
    }
};

// The runtime's CreateCoreWebView2EnvironmentWithOptions: each creation that the thread rule
// allows completes with the next environment (a new one once those made ready are used up).
struct FakeRuntime {
    explicit FakeRuntime(std::vector<ComPtr<FakeEnvironment>> environments = {})
        : ready(std::move(environments))
    {
    }
    std::vector<ComPtr<FakeEnvironment>> ready;
    std::vector<ComPtr<FakeEnvironment>> created;
    // What the creation completes with when the thread may create one.
    HRESULT result { S_OK };

    HRESULT create(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed)
    {
        if (HRESULT const refused = environment_creation_result(); FAILED(refused))
            return refused;
        if (FAILED(result))
            return completed->Invoke(result, nullptr);
        ComPtr<FakeEnvironment> environment;
        if (created.size() < ready.size())
            environment = ready[created.size()];
        else
            environment = make_fake<FakeEnvironment>();
        created.push_back(environment);
        return completed->Invoke(S_OK, environment.Get());
    }
};

#undef QF_FAKE_REFUSE

} // namespace qf::testing
