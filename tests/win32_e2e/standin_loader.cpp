// A stand-in for the WebView2 loader, WebView2Loader.dll, for the end-to-end test of the real
// quillfen.exe under Wine, which has no WebView2 runtime. It exports the loader's two functions that
// the shell imports and plays the runtime behind them: an environment, a controller and a web view
// that keep the rules of Microsoft's WebView2 reference (each rule names its page), complete their
// asynchronous work later through the calling thread's message loop as the runtime does, navigate
// on their own (local pages through WebResourceRequested, every other address as an empty document
// from a pretend network), and append a record of every call, one JSON object a line, to the file
// that QF_WEBVIEW2_STANDIN_RECORD names. Tests only: it is never shipped.

#include "toolkit/win32/wide.h"
#include "webview2_stubs.h"

#include <windows.h>

#include <WebView2.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <objbase.h>
#include <shlobj.h>
#include <string>
#include <string_view>
#include <vector>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;
using nlohmann::json;
namespace stubs = qf::testing;

// Names the file that takes the record. It is looked up anew for each line, so nothing here has to
// be set up before the first call and no file handle is held between calls.
constexpr wchar_t record_variable[] = L"QF_WEBVIEW2_STANDIN_RECORD";
// Read just to be written into the record, so that a test can see what the process environment
// held. It does not affect which environment is created.
constexpr wchar_t browser_folder_variable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// Controller and web view calls after Close (ICoreWebView2Controller::Close: "most methods will fail
// with HRESULT_FROM_WIN32(ERROR_INVALID_STATE)").
constexpr HRESULT closed_result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// --- The record ----------------------------------------------------------------------------------

std::string utf8(PCWSTR text)
{
    // A null pointer and an empty string both come out as "". Where a test has to tell the two
    // apart, text_or_null is used instead.
    return text != nullptr ? qf::win32::to_utf8(text) : std::string();
}

// Keeps a missing argument distinct from an empty one: nullptr is recorded as JSON null and L"" as
// "".
json text_or_null(PCWSTR text)
{
    return text != nullptr ? json(utf8(text)) : json(nullptr);
}

// Gives the form in which error codes are usually looked up: E_POINTER becomes "0x80004003" and
// S_OK "0x00000000". The cast is there because HRESULT is signed while %lX takes an unsigned long.
std::string hresult_text(HRESULT result)
{
    // "0x" and eight digits take ten characters and the terminator one more, so sixteen are
    // enough.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return code;
}

// One line, appended whole with one write, so that two processes of the shell can share the file.
void record(json line)
{
    wchar_t path[4096];
    DWORD const length = GetEnvironmentVariableW(record_variable, path, static_cast<DWORD>(std::size(path)));
    // Zero means that the variable is unset or empty. When the buffer is too small the call
    // returns the size it needs, which is at least the size of the buffer. In both cases the line
    // is dropped and the caller goes on as usual.
    if (length == 0 || length >= std::size(path))
        return;
    line["pid"] = GetCurrentProcessId();
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped.
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD where dump would
    // otherwise throw through a COM method. Such bytes can occur: load cuts a body at 64 bytes,
    // possibly in the middle of a character.
    std::string const text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put each write at the current end
    // of the file, wherever another process has moved it. The share flags let that process keep
    // the file open at the same time, and OPEN_ALWAYS creates the file for the first line.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    // A record that cannot be opened is skipped silently, so the outcome of the recorded call does
    // not depend on it.
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Makes a string for a COM out parameter. It has to come from CoTaskMemAlloc because the receiver
// frees it with CoTaskMemFree. The result is null when the allocation fails.
LPWSTR co_text(std::string_view text)
{
    std::wstring const wide = qf::win32::to_wide(text);
    // One more character than the text for the terminator: "GET" takes four characters, which is
    // eight bytes.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        wide.copy(copy, wide.size());
        copy[wide.size()] = L'\0';
    }
    return copy;
}

// Hands out an interface pointer under the COM rule that the receiver owns a reference of its own
// and releases it. A null object is a valid answer: *out becomes null and the result is still
// S_OK, as when get_Response is called before a response was put.
template <class T, class Interface> HRESULT give(T* object, Interface** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = object;
    if (object != nullptr)
        object->AddRef();
    return S_OK;
}

template <class T, class... Args> ComPtr<T> make(Args&&... args)
{
    ComPtr<T> object;
    // Attach adopts the pointer without AddRef, so the reference that the object is constructed
    // with becomes the ComPtr's. This needs a T whose count starts at one.
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// --- The UI thread's queue -------------------------------------------------------------------------

// "All callbacks occur on that thread" and "callbacks, including event handlers and completion
// handlers, run serially" (learn.microsoft.com/microsoft-edge/webview2/concepts/threading-model):
// the runtime's completions and events reach the app through the message loop of the thread that
// created the environment, one at a time, never from inside the call that started them.
class UiQueue {
public:
    // Main thread of the environment; false when the queue's window cannot be made.
    static bool start()
    {
        // The window belongs to the thread that makes this first successful call, and its messages
        // are dispatched by that thread's loop. That fixes where tasks run, so it has to be called
        // on the environment's thread.
        auto& queue = instance();
        if (queue.m_window != nullptr)
            return true;
        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"qf-webview2-standin-queue";
        // An existing class is accepted, because an earlier start may have registered it and then
        // failed to create the window.
        if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        // A child of HWND_MESSAGE is a message-only window: it is not shown or enumerated and gets
        // no broadcasts, but messages posted to it pass through the thread's ordinary loop.
        queue.m_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
            GetModuleHandleW(nullptr), nullptr);
        return queue.m_window != nullptr;
    }

    // Puts a task at the end of the queue and returns without running it, even when called on the
    // UI thread. start must have succeeded before, since the message needs the window. The callers
    // here are reached through an environment, which is made after start, or come right after
    // start itself.
    static void post(std::function<void()> task)
    {
        auto& queue = instance();
        {
            // The task is in the queue before its message is posted, so the message finds it
            // there. The inner block ends the lock before PostMessageW.
            std::scoped_lock lock(queue.m_mutex);
            queue.m_tasks.push_back(std::move(task));
        }
        PostMessageW(queue.m_window, run_message, 0, 0);
    }

private:
    // Values from WM_APP up to 0xBFFF are left to applications, so the number does not collide
    // with a system message.
    static constexpr UINT run_message = WM_APP + 0x5F2;

    // Never destroyed: tasks still queued when the process ends hold the app's handlers, which must
    // not be released while the module unloads.
    static UiQueue& instance()
    {
        static auto* queue = new UiQueue;
        return *queue;
    }

    // Runs one task for each run_message, in the order of posting. Other input and messages of the
    // app can therefore be handled between two tasks, as they can between two callbacks of the
    // runtime.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message != run_message)
            return DefWindowProcW(window, message, wparam, lparam);
        // The task is moved out of the queue and the lock released before it runs. Tasks post
        // further tasks, as each navigation step does, and post locks the same mutex, which is not
        // recursive: calling the task under the lock would deadlock.
        std::function<void()> task;
        {
            auto& queue = instance();
            std::scoped_lock lock(queue.m_mutex);
            // A message that finds no task is simply answered, so a stray one does no harm to the
            // order of the others.
            if (queue.m_tasks.empty())
                return 0;
            task = std::move(queue.m_tasks.front());
            queue.m_tasks.pop_front();
        }
        task();
        return 0;
    }

    HWND m_window { nullptr };
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// "It isn't safe to use the WebView2 from another thread" (threading-model page); the runtime's
// objects answer a call from another thread with RPC_E_WRONG_THREAD, as COM objects of a
// single-threaded apartment do.
class ThreadBound {
protected:
    // Compares the caller with the thread that constructed the object, so objects have to be
    // constructed on the UI thread. Controllers, views and settings are made inside
    // CreateCoreWebView2Controller, which has already passed this check.
    [[nodiscard]] bool wrong_thread() const { return GetCurrentThreadId() != m_thread; }

private:
    DWORD const m_thread { GetCurrentThreadId() };
};

// Returns from the method that uses it, so it stands first there, before state is touched or a
// record written. The text ends without a semicolon because the line that uses it supplies one.
#define QF_STANDIN_UI_THREAD_ONLY()                                                                                    \
    if (wrong_thread())                                                                                                \
    return RPC_E_WRONG_THREAD

// The handlers of one event, in the order they were added.
template <class Handler> class Event {
public:
    // Keeps the pointer and not a copy, so the name has to outlive the event. QF_STANDIN_EVENT
    // passes a string literal.
    explicit Event(char const* name)
        : m_name(name)
    {
    }
    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        if (handler == nullptr || token == nullptr)
            return E_POINTER;
        // Tokens count up from 1 and are not reused. The map is sorted by token, which makes its
        // order the order in which handlers were added, and a zeroed token matches no handler.
        token->value = ++m_last;
        m_handlers.emplace(token->value, handler);
        record({ { "call", std::string("add_") + m_name } });
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        // A token that is unknown or already removed erases nothing and still gives S_OK.
        m_handlers.erase(token.value);
        return S_OK;
    }
    template <class Sender, class Args> void raise(Sender* sender, Args* args)
    {
        // A handler may remove itself or add another while it runs.
        auto const handlers = m_handlers;
        // The loop runs over a copy that holds its own references. A handler removed during the
        // event therefore stays alive and is still called this time, and one added during it is
        // first called for the next event.
        for (auto const& [token, handler] : handlers)
            handler->Invoke(sender, args);
    }

private:
    char const* m_name;
    std::map<INT64, ComPtr<Handler>> m_handlers;
    INT64 m_last { 0 };
};

// --- Event arguments -----------------------------------------------------------------------------

class NavigationStartingArgs final : public stubs::StubICoreWebView2NavigationStartingEventArgs {
public:
    NavigationStartingArgs(std::string uri, UINT64 id)
        : m_uri(std::move(uri))
        , m_id(id)
    {
    }
    // Public so that WebView::begin can read it once the handlers have returned. With several
    // handlers the last put_Cancel decides.
    BOOL cancel { FALSE };

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        if (uri == nullptr)
            return E_POINTER;
        *uri = co_text(m_uri);
        return S_OK;
    }
    // Navigations start from the app's own calls to Navigate and Reload, so none counts as started
    // by a user, and the pretend network sends no redirects.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override
    {
        *value = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value;
        return S_OK;
    }
    // The same number is given out by the ContentLoading and NavigationCompleted arguments, which
    // lets the app match the events of one navigation when two overlap.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override
    {
        *id = m_id;
        return S_OK;
    }

private:
    std::string m_uri;
    UINT64 m_id;
};

class ContentLoadingArgs final : public stubs::StubICoreWebView2ContentLoadingEventArgs {
public:
    explicit ContentLoadingArgs(UINT64 id)
        : m_id(id)
    {
    }
    // ContentLoading is raised for documents that were served, by the app or by the pretend
    // network, so an error page is not reported.
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override
    {
        *id = m_id;
        return S_OK;
    }

private:
    UINT64 m_id;
};

class NavigationCompletedArgs final : public stubs::StubICoreWebView2NavigationCompletedEventArgs {
public:
    // Two pairs are passed in: FALSE with OPERATION_CANCELED for a cancelled or superseded
    // navigation, and TRUE with UNKNOWN for one that finished.
    NavigationCompletedArgs(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status)
        : m_id(id)
        , m_success(success)
        , m_status(status)
    {
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override
    {
        *value = m_success;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override
    {
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override
    {
        *id = m_id;
        return S_OK;
    }

private:
    UINT64 m_id;
    BOOL m_success;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
};

// Holds what the app passed to CreateWebResourceResponse. WebView::load gets the object back
// through put_Response and reads the fields directly, since the record needs more than the
// interface gives out here.
class Response final : public stubs::StubICoreWebView2WebResourceResponse {
public:
    int status { 0 };
    std::string reason;
    std::string headers;
    std::string body;

    HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override
    {
        *value = status;
        return S_OK;
    }
};

class Request final : public stubs::StubICoreWebView2WebResourceRequest {
public:
    explicit Request(std::string uri)
        : m_uri(std::move(uri))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        if (uri == nullptr)
            return E_POINTER;
        *uri = co_text(m_uri);
        return S_OK;
    }
    // A document is fetched by its address alone and without a body, so the method is fixed.
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override
    {
        if (method == nullptr)
            return E_POINTER;
        *method = co_text("GET");
        return S_OK;
    }

private:
    std::string m_uri;
};

class ResourceRequestedArgs final : public stubs::StubICoreWebView2WebResourceRequestedEventArgs {
public:
    explicit ResourceRequestedArgs(std::string uri)
        : m_request(make<Request>(std::move(uri)))
    {
    }
    // Null until a handler puts a response. After the event, load takes null to mean that the app
    // left the request to the network.
    ComPtr<ICoreWebView2WebResourceResponse> response;

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override
    {
        return give(m_request.Get(), request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override
    {
        return give(response.Get(), value);
    }
    // The ComPtr takes a reference to the new response and releases the one before it. A later
    // handler thus replaces an earlier one's answer, and null withdraws it.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override
    {
        response = given;
        return S_OK;
    }
    // Documents are the one kind of resource that is requested here; the pages' scripts, styles
    // and images are not fetched.
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override
    {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }

private:
    ComPtr<Request> m_request;
};

// --- Settings, web view, controller, environment -------------------------------------------------

class Settings final : public stubs::StubICoreWebView2Settings, ThreadBound {
public:
// Defines a setter that records the value without storing it or changing how the view behaves.
// #name turns the property's name into the recorded string, and the comparison with FALSE makes
// the BOOL a JSON true or false instead of a number.
#define QF_STANDIN_SETTING(name)                                                                                       \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override                                                          \
    {                                                                                                                  \
        QF_STANDIN_UI_THREAD_ONLY();                                                                                   \
        record({ { "call", "settings" }, { "name", #name }, { "value", value != FALSE } });                            \
        return S_OK;                                                                                                   \
    }
    QF_STANDIN_SETTING(IsScriptEnabled)
    QF_STANDIN_SETTING(IsWebMessageEnabled)
    QF_STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
    QF_STANDIN_SETTING(IsStatusBarEnabled)
    QF_STANDIN_SETTING(AreDevToolsEnabled)
    QF_STANDIN_SETTING(AreDefaultContextMenusEnabled)
    QF_STANDIN_SETTING(AreHostObjectsAllowed)
    QF_STANDIN_SETTING(IsZoomControlEnabled)
    QF_STANDIN_SETTING(IsBuiltInErrorPageEnabled)
#undef QF_STANDIN_SETTING
};

// '*' stands for any run of characters, as in AddWebResourceRequestedFilter's URI filter.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.front() == '*') {
        // Lets the star take 0, 1, 2 and so on characters and tries the rest of the pattern on
        // what is left. The bound is inclusive so that the star can take the whole text: "*" on
        // "abc" fails for 0, 1 and 2 and matches at 3.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (wildcard_match(pattern.substr(1), text.substr(skip)))
                return true;
        }
        return false;
    }
    // Other characters must be equal, case included. The test for an empty text comes first
    // because front() must not be called on an empty view.
    return !text.empty() && (pattern.front() == text.front()) && wildcard_match(pattern.substr(1), text.substr(1));
}

// Finds the value of the first header line with exactly this name, case included, and returns ""
// when there is none. In "Content-Type: text/html\r\nCache-Control: no-store" the first line ends
// at 23, its colon is at 12, and the value " text/html" loses its leading space. The next line
// would start at 25.
std::string header_value(std::string const& headers, std::string_view name)
{
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find("\r\n", start);
        // The last line needs no line break after it. The step of two then puts start past the
        // end, which ends the loop.
        if (end == std::string::npos)
            end = headers.size();
        std::string_view const line(headers.data() + start, end - start);
        if (auto colon = line.find(':'); colon != std::string_view::npos && line.substr(0, colon) == name) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        start = end + 2;
    }
    return {};
}

class WebView final : public stubs::StubICoreWebView2_11, ThreadBound {
public:
    // The flag is shared with the Controller, whose Close sets it. The view needs its own share
    // because the app or a queued task can hold the view longer than the controller lives.
    explicit WebView(std::shared_ptr<bool> closed)
        : m_closed(std::move(closed))
    {
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        return give(m_settings.Get(), value);
    }
    // Gives the address of the last document that was created. During a navigation it is still the
    // old address until load has run, and a cancelled navigation leaves it as it was. Like
    // get_Settings, it also answers after Close.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (uri == nullptr)
            return E_POINTER;
        *uri = co_text(m_source);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        if (uri == nullptr)
            return E_INVALIDARG;
        // Copied now, because the navigation goes on in queued tasks after the caller's string may
        // be gone. The test below looks for a scheme's colon: "about:blank" passes and
        // "example.com/page" does not.
        std::string const target = utf8(uri);
        // ICoreWebView2::Navigate: an address that is not an absolute URI is refused.
        if (target.find(':') == std::string::npos)
            return E_INVALIDARG;
        // No event has been raised when Navigate returns S_OK. The first one, NavigationStarting,
        // comes from the queue.
        start_navigation(target, "Navigate");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        // Reloads the document that is shown, not an address still on its way: with A shown and B
        // not yet loaded, Reload cancels B and starts A again. Before the first document it loads
        // about:blank.
        start_navigation(m_source, "Reload");
        return S_OK;
    }

    // "This is applied asynchronously and you must wait for the [completion] before you can be sure
    // that the script is ready to execute on future navigations"
    // (learn.microsoft.com/dotnet/api/microsoft.web.webview2.core.corewebview2.addscripttoexecuteondocumentcreatedasync;
    // the Win32 ICoreWebView2::AddScriptToExecuteOnDocumentCreated says the same): a script runs in
    // the documents of the navigations started after its completion has run, and in no other.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        if (script == nullptr)
            return E_INVALIDARG;
        // The id is fixed at the call, "script-1" for the first, so that the record of the call
        // and that of its completion can be matched.
        std::string const id = "script-" + std::to_string(++m_last_script);
        record({ { "call", "AddScriptToExecuteOnDocumentCreated" }, { "id", id }, { "script", utf8(script) } });
        // The references taken here keep the view and the handler alive until the task has run,
        // even if the app releases both straight after the call.
        ComPtr<WebView> self(this);
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> completed(handler);
        UiQueue::post([self, completed, id] {
            // The script becomes ready before the handler is invoked, so a Navigate made inside
            // the handler already includes it. A Navigate made between this method's call and the
            // completion does not: its record lists no "script-1", while a later one does.
            self->m_ready_scripts.push_back(id);
            record({ { "event", "AddScriptToExecuteOnDocumentCreatedCompleted" }, { "id", id } });
            // The handler is optional. Without one the script still becomes ready and the
            // completion is still recorded.
            if (completed)
                completed->Invoke(S_OK, qf::win32::to_wide(id).c_str());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        if (uri == nullptr)
            return E_INVALIDARG;
        record({ { "call", "AddWebResourceRequestedFilter" }, { "uri", utf8(uri) },
            { "context", static_cast<int>(context) } });
        // Filters are looked at when a document is requested, not when its navigation starts, so
        // one added between Navigate and the load still counts. This differs from scripts, which
        // are fixed at the start.
        m_filters.emplace_back(utf8(uri), context);
        return S_OK;
    }
    // The message is recorded as the proof that it was sent. There is no page to receive it, and
    // so no answer comes back through WebMessageReceived.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        record({ { "call", "PostWebMessageAsString" }, { "text", utf8(text) } });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        record({ { "call", "PostWebMessageAsJson" }, { "text", utf8(text) } });
        return S_OK;
    }

// Declares the Event member for one event together with the two methods that fill and empty it.
// The name is used three ways: in the member m_name, in add_ and remove_, and as the string that
// gives records such as "add_NavigationStarting". Registering is not refused after Close.
#define QF_STANDIN_EVENT(name, handler_type)                                                                           \
    Event<handler_type> m_##name { #name };                                                                            \
                                                                                                                       \
public:                                                                                                                \
    HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) override                \
    {                                                                                                                  \
        QF_STANDIN_UI_THREAD_ONLY();                                                                                   \
        return m_##name.add(handler, token);                                                                           \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override                                     \
    {                                                                                                                  \
        QF_STANDIN_UI_THREAD_ONLY();                                                                                   \
        return m_##name.remove(token);                                                                                 \
    }
    // The view raises NavigationStarting, WebResourceRequested, ContentLoading and
    // NavigationCompleted. Handlers of the other events are kept and their registration is
    // recorded, but nothing here calls them.
    QF_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    QF_STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    QF_STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    QF_STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
    QF_STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
    QF_STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
    QF_STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    QF_STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    QF_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    QF_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    QF_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    QF_STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    QF_STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    QF_STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
    QF_STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
    QF_STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    QF_STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
    QF_STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
#undef QF_STANDIN_EVENT

private:
    // One navigation from its start to its completion. It is held by shared_ptr because queued
    // steps still refer to it after m_current has moved on to a newer one.
    struct Navigation {
        UINT64 id;
        std::string uri;
        // The scripts whose add-completion had run when the navigation started.
        std::vector<std::string> scripts;
        // Set when the navigation finishes, is cancelled by the app or is superseded. From then on
        // post_step drops any step of it that is still queued.
        bool done { false };
    };
    using NavigationPtr = std::shared_ptr<Navigation>;

    // Starts the chain of begin, load and finish, each a task of its own. Navigate and Reload
    // share it and differ in the recorded call name.
    void start_navigation(std::string const& uri, char const* call)
    {
        // The ready scripts are copied here, so one that becomes ready while this navigation is
        // under way does not join it. Ids start at 1.
        auto navigation = std::make_shared<Navigation>(Navigation { ++m_last_navigation, uri, m_ready_scripts });
        record({ { "call", call }, { "uri", uri }, { "navigation_id", navigation->id },
            { "ready_scripts", m_ready_scripts } });
        // "If the app navigates away before the original navigation completed, NavigationCompleted is
        // raised for it with IsSuccess FALSE and COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED", with its
        // own NavigationId (ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2::add_NavigationStarting).
        if (m_current && !m_current->done) {
            NavigationPtr superseded = m_current;
            // Marked at once, so that steps already queued for the old navigation drop out, while
            // its completion waits in the queue because events must not be raised inside the app's
            // call. If B starts while A waits to finish, the queue holds finish of A, the
            // cancelled completion of A, then begin of B: the first is skipped and the app hears
            // of A's end before B's start.
            superseded->done = true;
            ComPtr<WebView> self(this);
            UiQueue::post([self, superseded] {
                self->raise_completed(*superseded, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            });
        }
        // Set before the first step is posted, since a step runs only for the navigation that is
        // current.
        m_current = navigation;
        post_step(navigation, &WebView::begin);
    }

    // Queues the next step of a navigation. The step is a pointer to a member function, so that
    // the checks stand in one place for begin, load and finish.
    void post_step(NavigationPtr const& navigation, void (WebView::*step)(NavigationPtr const&))
    {
        ComPtr<WebView> self(this);
        UiQueue::post([self, navigation, step] {
            // Checked when the step runs, not when it is posted, because the app may have
            // navigated elsewhere or closed the controller in between. After Close the navigation
            // thus ends quietly, without a NavigationCompleted.
            if (navigation != self->m_current || navigation->done || *self->m_closed)
                return;
            (self.Get()->*step)(navigation);
        });
    }

    void begin(NavigationPtr const& navigation)
    {
        auto args = make<NavigationStartingArgs>(navigation->uri, navigation->id);
        // raise calls the handlers directly, so the app's decision is complete when it returns.
        // The record is written afterwards to include that decision, and therefore follows any
        // lines that the handlers caused.
        m_NavigationStarting.raise(static_cast<ICoreWebView2*>(this), args.Get());
        record({ { "event", "NavigationStarting" }, { "uri", navigation->uri }, { "navigation_id", navigation->id },
            { "cancelled", args->cancel != FALSE } });
        if (args->cancel) {
            // A navigation the app cancels completes as cancelled.
            navigation->done = true;
            // Raised directly and not posted, because begin is already running from the queue. The
            // load step is not reached, so no document is requested and the source stays.
            raise_completed(*navigation, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        post_step(navigation, &WebView::load);
    }

    // The document's request: to the app when a filter of WebResourceRequested matches it, otherwise
    // to the network, which the stand-in answers with an empty document.
    void load(NavigationPtr const& navigation)
    {
        // Filled in as the request is decided and written once below, so one line tells whether a
        // filter matched, who answered and with what.
        json served { { "event", "document_request" }, { "uri", navigation->uri },
            { "navigation_id", navigation->id } };
        bool filtered = false;
        // A filter counts when it covers documents, by name or through ALL, and its pattern
        // matches the address. Filters for other contexts, such as images, do not bring a
        // document's request to the app.
        for (auto const& [pattern, context] : m_filters) {
            if ((context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
                    || context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)
                && wildcard_match(pattern, navigation->uri))
                filtered = true;
        }
        served["filtered"] = filtered;
        // The starting assumption. It also stands when a filter matched but no handler put a
        // response.
        served["served_by"] = "network";
        if (filtered) {
            auto args = make<ResourceRequestedArgs>(navigation->uri);
            m_WebResourceRequested.raise(static_cast<ICoreWebView2*>(this), args.Get());
            // The body and headers can be read only from this file's own Response class. The cast
            // gives null both for no response and for an object of another class, and the next
            // branch tells these two apart.
            if (auto* response = dynamic_cast<Response*>(args->response.Get())) {
                served["served_by"] = "app";
                served["status"] = response->status;
                served["reason"] = response->reason;
                served["content_type"] = header_value(response->headers, "Content-Type");
                // The full length is recorded but just the first 64 bytes of the body, enough to
                // recognise a page without filling the record. A shorter body is recorded whole.
                served["bytes"] = response->body.size();
                served["body_start"] = response->body.substr(0, 64);
            } else if (args->response) {
                served["served_by"] = "foreign response object";
            }
        }
        record(served);
        // A WebResourceRequested handler may have called Close. The request is recorded all the
        // same, but no document is created for it.
        if (*m_closed)
            return;
        // The new document: Source changes, then ContentLoading (ICoreWebView2::add_SourceChanged:
        // "SourceChanged runs before ContentLoading for navigation to a new document").
        m_source = navigation->uri;
        // Stands for running the scripts: the ids listed are those that were ready when the
        // navigation started.
        record({ { "event", "document_created" }, { "uri", navigation->uri }, { "navigation_id", navigation->id },
            { "scripts", navigation->scripts } });
        auto loading = make<ContentLoadingArgs>(navigation->id);
        m_ContentLoading.raise(static_cast<ICoreWebView2*>(this), loading.Get());
        post_step(navigation, &WebView::finish);
    }

    // Reached through post_step, so a navigation that was superseded or whose controller was
    // closed does not come here.
    void finish(NavigationPtr const& navigation)
    {
        // Set before the event is raised. A Navigate made inside the NavigationCompleted handler
        // then finds this navigation done and does not report it a second time as cancelled.
        navigation->done = true;
        raise_completed(*navigation, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    }

    // Shared by the three ways a navigation ends: finished, cancelled by the app and superseded.
    // It raises the event at once, so it has to be called from a queued task.
    void raise_completed(Navigation const& navigation, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status)
    {
        record({ { "event", "NavigationCompleted" }, { "uri", navigation.uri }, { "navigation_id", navigation.id },
            { "success", success != FALSE }, { "web_error_status", static_cast<int>(status) } });
        auto args = make<NavigationCompletedArgs>(navigation.id, success, status);
        m_NavigationCompleted.raise(static_cast<ICoreWebView2*>(this), args.Get());
    }

    std::shared_ptr<bool> m_closed;
    ComPtr<Settings> m_settings { make<Settings>() };
    std::string m_source { "about:blank" };
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> m_filters;
    // Ids in the order their completions ran. Each new navigation takes a copy.
    std::vector<std::string> m_ready_scripts;
    unsigned m_last_script { 0 };
    UINT64 m_last_navigation { 0 };
    // The newest navigation, kept after it is done; null until the first one. Steps of any other
    // navigation are dropped.
    NavigationPtr m_current;
};

class Controller final : public stubs::StubICoreWebView2Controller4, ThreadBound {
public:
    Controller()
        : m_view(make<WebView>(m_closed))
    {
    }

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        // Returns the same view each time, with a new reference for the caller. The app gets it
        // from here, since views are not handed out anywhere else.
        return give(static_cast<ICoreWebView2*>(m_view.Get()), value);
    }
    // Reading the bounds or the visibility also works after Close and gives the last values that
    // were set.
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        *value = m_bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        // The rectangle is kept for get_Bounds and recorded as left, top, right, bottom. Nothing
        // is drawn or resized.
        m_bounds = value;
        record({ { "call", "put_Bounds" }, { "rect", { value.left, value.top, value.right, value.bottom } } });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        *value = m_visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        m_visible = value;
        record({ { "call", "put_IsVisible" }, { "value", value != FALSE } });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        record({ { "call", "MoveFocus" }, { "reason", static_cast<int>(reason) } });
        return S_OK;
    }
    // Checked like the other calls but not recorded.
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        return *m_closed ? closed_result : S_OK;
    }
    // Recorded in the same form as the properties of Settings, so a test can look for it among
    // them although it belongs to the controller.
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (*m_closed)
            return closed_result;
        record({ { "call", "settings" }, { "name", "AllowExternalDrop" }, { "value", value != FALSE } });
        return S_OK;
    }
    // May be called more than once and succeeds each time. The record is written before the flag
    // is set, so already_closed is false for the first call and true for later ones. Setting the
    // flag also makes the view refuse new work and drops its queued navigation steps.
    HRESULT STDMETHODCALLTYPE Close() override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        record({ { "call", "Close" }, { "already_closed", *m_closed } });
        *m_closed = true;
        return S_OK;
    }

private:
    // Has to be declared before m_view. Members are initialised in the order of their declaration,
    // and the constructor passes this flag to the view.
    std::shared_ptr<bool> m_closed { std::make_shared<bool>(false) };
    ComPtr<WebView> m_view;
    RECT m_bounds {};
    BOOL m_visible { TRUE };
};

// Longer titles are cut to 511 characters. The buffer starts zeroed, so a window without a title,
// or a handle that is no window, gives "".
std::string window_text(HWND window)
{
    wchar_t text[512] {};
    GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    return utf8(text);
}

class Environment final : public stubs::StubICoreWebView2Environment, ThreadBound {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (handler == nullptr)
            return E_POINTER;
        // Zeroed so that the class name is recorded as "" when the handle is not a window. The
        // parent's state is recorded before the handle is tested, which puts a bad parent on
        // record too.
        wchar_t window_class[256] {};
        GetClassNameW(parent, window_class, static_cast<int>(std::size(window_class)));
        record({ { "call", "CreateCoreWebView2Controller" }, { "parent", reinterpret_cast<std::uintptr_t>(parent) },
            { "parent_title", window_text(parent) }, { "parent_class", utf8(window_class) },
            { "parent_visible", IsWindowVisible(parent) != FALSE },
            { "parent_maximized", IsZoomed(parent) != FALSE } });
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completed(handler);
        // ICoreWebView2Environment::CreateCoreWebView2Controller: a parent that is no window fails in
        // the completion.
        if (IsWindow(parent) == FALSE) {
            // The call itself still succeeds, and the app learns of the failure with a null
            // controller through the handler.
            UiQueue::post([completed] { completed->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr); });
            return S_OK;
        }
        // Made now and not in the task. The task's reference keeps it until the completion has
        // run, so a handler that wants to keep the controller has to take a reference of its own.
        auto controller = make<Controller>();
        UiQueue::post([completed, controller] {
            record({ { "event", "CreateCoreWebView2ControllerCompleted" } });
            completed->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override
    {
        QF_STANDIN_UI_THREAD_ONLY();
        if (response == nullptr)
            return E_POINTER;
        // Copies everything it is given, so the app may release the stream and free the strings
        // after the call. A null reason or null headers become "".
        auto made = make<Response>();
        made->status = status;
        made->reason = utf8(reason);
        made->headers = utf8(headers);
        char buffer[4096];
        ULONG read = 0;
        // Reads from the stream's current position until a read fails or yields nothing: 10000
        // bytes arrive as 4096, 4096 and 1808, and the fourth read ends the loop. The count has to
        // be tested because a stream at its end may still report success. Without a stream the
        // body stays empty.
        while (content != nullptr && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
            made->body.append(buffer, read);
        return give(static_cast<ICoreWebView2WebResourceResponse*>(made.Get()), response);
    }
};

// --- The loader's exports --------------------------------------------------------------------------

std::string options_text(
    ICoreWebView2EnvironmentOptions* options, HRESULT (ICoreWebView2EnvironmentOptions::*get)(LPWSTR*))
{
    // The getter to call is passed as a member pointer, so one function serves all the text
    // options. A failed getter and a null text both give "", and otherwise the text is ours to
    // free once copied.
    LPWSTR text = nullptr;
    if (FAILED((options->*get)(&text)) || text == nullptr)
        return {};
    std::string copy = utf8(text);
    CoTaskMemFree(text);
    return copy;
}

// Dotted version numbers, part by part.
int compare_versions(std::string const& left, std::string const& right)
{
    // Compared as numbers, not as text: "120.0.2210.55" is older than "120.0.2210.133" because 55
    // is less than 133, though as text it would sort after it.
    auto parts = [](std::string const& text) {
        std::vector<unsigned long> numbers;
        std::size_t start = 0;
        // The inclusive bound yields a part even for empty text: "" becomes the single number 0.
        // An app that names no least version therefore asks for nothing newer than what is offered
        // and is not refused.
        while (start <= text.size()) {
            std::size_t end = text.find('.', start);
            if (end == std::string::npos)
                end = text.size();
            numbers.push_back(std::strtoul(text.substr(start, end - start).c_str(), nullptr, 10));
            start = end + 1;
        }
        return numbers;
    };
    auto const a = parts(left);
    auto const b = parts(right);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        unsigned long const x = i < a.size() ? a[i] : 0;
        unsigned long const y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Names the COM state of the calling thread for the record, and create_environment chooses its
// error from it.
std::string apartment()
{
    APTTYPE type {};
    APTTYPEQUALIFIER qualifier {};
    // Fails on a thread where COM is not initialised, when the process has no multithreaded
    // apartment either.
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return "none";
    // A thread that did not call CoInitializeEx itself but is counted in the MTA because another
    // thread of the process set one up. It is kept apart from "MTA" because the caller is answered
    // differently: CO_E_NOTINITIALIZED here, RPC_E_CHANGED_MODE there.
    if (type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
        return "implicit MTA";
    switch (type) {
    // The process's first single-threaded apartment is reported as MAINSTA. Both kinds meet the
    // runtime's requirement.
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
        return "STA";
    case APTTYPE_MTA:
        return "MTA";
    default:
        return "other";
    }
}

HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler, json& line)
{
    // Without a handler there is no way to report a completion, so nothing is started. The record
    // then has no apartment or completion entry.
    if (handler == nullptr)
        return E_POINTER;
    // "The WebView2 environment and all other WebView2 objects are single threaded ... The app is
    // expected to run CoInitializeEx before running CreateCoreWebView2EnvironmentWithOptions. If
    // CoInitializeEx did not run or previously ran with COINIT_MULTITHREADED,
    // CreateCoreWebView2EnvironmentWithOptions fails with ... CO_E_NOTINITIALIZED [or]
    // RPC_E_CHANGED_MODE" (learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl,
    // CreateCoreWebView2EnvironmentWithOptions).
    std::string const kind = apartment();
    // Added to the caller's record before the checks, so that a refused call also shows which
    // apartment it came from.
    line["apartment"] = kind;
    if (kind == "none" || kind == "implicit MTA")
        return CO_E_NOTINITIALIZED;
    if (kind != "STA")
        return RPC_E_CHANGED_MODE;

    // The folder the runtime keeps its profile in: the one given, else "<executable>.WebView2"
    // beside the executable (same page, userDataFolder); its profile is the EBWebView folder in it.
    std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
    // An empty folder is treated like a missing one. For C:\app\quillfen.exe the profile becomes
    // C:\app\quillfen.exe.WebView2\EBWebView.
    if (folder.empty()) {
        wchar_t executable[MAX_PATH] {};
        GetModuleFileNameW(nullptr, executable, MAX_PATH);
        folder = std::wstring(executable) + L".WebView2";
    }
    std::wstring const profile = folder + L"\\EBWebView";
    // Creates the missing parent folders too and returns a Win32 error code directly, not through
    // GetLastError. A profile left by an earlier run is accepted.
    int const made = SHCreateDirectoryExW(nullptr, profile.c_str(), nullptr);
    HRESULT result = made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS
        ? S_OK
        : HRESULT_FROM_WIN32(static_cast<DWORD>(made));
    // The options' least version: a runtime older than it is no runtime for this app (same page,
    // ICoreWebView2EnvironmentOptions::TargetCompatibleBrowserVersion); the loader then reports
    // that it found none.
    if (SUCCEEDED(result) && options != nullptr
        && compare_versions(options_text(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion),
               utf8(QF_STANDIN_VERSION))
            > 0)
        result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Kept apart from the call's own result, since the two can differ: a least version that is too
    // new gives "0x80070002" here while the call returns "0x00000000".
    line["completion"] = hresult_text(result);

    // Has to come before the first post, and runs on the thread that has just passed the apartment
    // check, so the completions arrive there. If it fails, the error is returned directly and the
    // handler is not called.
    if (!UiQueue::start())
        return E_FAIL;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed(handler);
    // Made on the calling thread, to which it is then bound. On failure it stays null, and the
    // handler gets the error code with no environment.
    ComPtr<Environment> environment = SUCCEEDED(result) ? make<Environment>() : nullptr;
    UiQueue::post([completed, environment, result] {
        record({ { "event", "CreateCoreWebView2EnvironmentCompleted" }, { "result", hresult_text(result) } });
        completed->Invoke(result, environment.Get());
    });
    (void)browser_folder;
    // Success means that the completion is queued, not that an environment exists. The calling
    // thread has to run its message loop for the handler to be called.
    return S_OK;
}

} // namespace

// Collects the arguments, lets create_environment do the work and add its findings, and writes one
// line whatever the outcome. The line goes out before the call returns, so it comes before that of
// the completion, which waits for the message loop.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder,
    PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler)
{
    json line { { "call", "CreateCoreWebView2EnvironmentWithOptions" },
        { "browser_folder", text_or_null(browserExecutableFolder) },
        { "user_data_folder", text_or_null(userDataFolder) } };
    wchar_t variable[4096];
    DWORD const length
        = GetEnvironmentVariableW(browser_folder_variable, variable, static_cast<DWORD>(std::size(variable)));
    // Recorded as null when the variable is unset, empty or too long for the buffer.
    line["browser_folder_variable"] = length > 0 && length < std::size(variable) ? json(utf8(variable)) : json(nullptr);
    if (environmentOptions != nullptr) {
        // Starts as FALSE, the value that is recorded if the getter fails without setting it.
        BOOL single_sign_on = FALSE;
        environmentOptions->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on);
        line["options"] = {
            { "additional_browser_arguments",
                options_text(environmentOptions, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments) },
            { "language", options_text(environmentOptions, &ICoreWebView2EnvironmentOptions::get_Language) },
            { "target_compatible_browser_version",
                options_text(
                    environmentOptions, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion) },
            { "allow_single_sign_on", single_sign_on != FALSE }
        };
    } else {
        line["options"] = nullptr;
    }
    // The arguments are in the record by now, so a refused call is recorded with them too.
    HRESULT const result = create_environment(
        browserExecutableFolder, userDataFolder, environmentOptions, environmentCreatedHandler, line);
    line["result"] = hresult_text(result);
    record(line);
    return result;
}

// Any thread, no apartment needed: the shell asks before its loop runs.
extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browserExecutableFolder, LPWSTR* versionInfo)
{
    // The version is fixed and does not depend on the folder, which is just recorded. The queue is
    // not touched, so no window is made on the calling thread. The caller frees the returned text
    // with CoTaskMemFree.
    HRESULT result = S_OK;
    if (versionInfo == nullptr)
        result = E_POINTER;
    else if ((*versionInfo = co_text(utf8(QF_STANDIN_VERSION))) == nullptr)
        result = E_OUTOFMEMORY;
    // Written for failures as well. The version recorded is the one on offer, even when the result
    // says that it could not be handed over.
    record({ { "call", "GetAvailableCoreWebView2BrowserVersionString" },
        { "browser_folder", text_or_null(browserExecutableFolder) }, { "version", utf8(QF_STANDIN_VERSION) },
        { "result", hresult_text(result) } });
    return result;
}
