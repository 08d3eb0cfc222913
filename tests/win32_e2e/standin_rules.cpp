// Checks that the stand-in loader keeps the WebView2 runtime's rules that the end-to-end start
// relies on, so that the shell's test can never pass against a stand-in that has lost one. Each
// rule is checked through the loader's own exports and the SDK's interfaces, as an app meets it:
//   - environment creation outside a single-threaded apartment: CO_E_NOTINITIALIZED, and
//     RPC_E_CHANGED_MODE in a multithreaded one;
//   - completions arrive through the message loop, never inside the call;
//   - a call from another thread: RPC_E_WRONG_THREAD;
//   - a navigation superseded by another completes as cancelled, with its own NavigationId;
//   - a script runs only in the documents of navigations started after its add-completion (read
//     from the stand-in's record);
//   - after Close, the controller's and the web view's calls fail.
// Prints each broken rule and exits 1 if there is one.

#include "toolkit/win32/webview2_com.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qf::win32::ComPtr;
using qf::win32::make_handler;

int broken = 0;

void check(bool kept, char const* rule)
{
    if (!kept) {
        std::printf("broken: %s\n", rule);
        ++broken;
    }
}

// Runs the thread's messages until `done` holds or two seconds have passed.
void pump_until(std::function<bool()> const& done)
{
    DWORD const start = GetTickCount();
    MSG message;
    while (!done() && GetTickCount() - start < 2000) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

HRESULT create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> ignore_environment()
{
    return make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
}

std::string read_all(std::wstring const& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

int main()
{
    wchar_t record[MAX_PATH] {};
    GetEnvironmentVariableW(L"QF_WEBVIEW2_STANDIN_RECORD", record, MAX_PATH);
    if (record[0] != L'\0')
        DeleteFileW(record);

    // Outside any apartment, then in a multithreaded one (on a thread of its own).
    check(create_environment(ignore_environment().Get()) == CO_E_NOTINITIALIZED,
        "creation without CoInitializeEx gives CO_E_NOTINITIALIZED");
    std::thread([] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        check(create_environment(ignore_environment().Get()) == RPC_E_CHANGED_MODE,
            "creation in a multithreaded apartment gives RPC_E_CHANGED_MODE");
        CoUninitialize();
    }).join();

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ComPtr<ICoreWebView2Environment> environment;
    auto environment_done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT result, ICoreWebView2Environment* made) {
            if (SUCCEEDED(result))
                environment = made;
            return S_OK;
        });
    check(create_environment(environment_done.Get()) == S_OK, "creation in a single-threaded apartment starts");
    check(!environment, "the environment's completion waits for the message loop");
    pump_until([&] { return environment != nullptr; });
    check(environment != nullptr, "the environment's completion arrives");
    if (!environment)
        return 1;

    HRESULT other_thread = S_OK;
    std::thread([&] { other_thread = environment->CreateCoreWebView2Controller(nullptr, nullptr); }).join();
    check(other_thread == RPC_E_WRONG_THREAD, "a call from another thread gives RPC_E_WRONG_THREAD");

    HWND parent = CreateWindowExW(0, L"STATIC", L"rules", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    ComPtr<ICoreWebView2Controller> controller;
    auto controller_done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](HRESULT result, ICoreWebView2Controller* made) {
            if (SUCCEEDED(result))
                controller = made;
            return S_OK;
        });
    check(environment->CreateCoreWebView2Controller(parent, controller_done.Get()) == S_OK, "controller starts");
    pump_until([&] { return controller != nullptr; });
    ComPtr<ICoreWebView2> view;
    if (!controller || FAILED(controller->get_CoreWebView2(&view)) || !view) {
        check(false, "the controller and its web view arrive");
        return 1;
    }

    // Two navigations at once: the first completes as cancelled, under its own id.
    std::vector<UINT64> started;
    std::vector<std::pair<UINT64, COREWEBVIEW2_WEB_ERROR_STATUS>> completed;
    EventRegistrationToken token {};
    view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler,
            [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                UINT64 id = 0;
                args->get_NavigationId(&id);
                started.push_back(id);
                return S_OK;
            })
            .Get(),
        &token);
    view->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(IID_ICoreWebView2NavigationCompletedEventHandler,
            [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                UINT64 id = 0;
                COREWEBVIEW2_WEB_ERROR_STATUS status {};
                args->get_NavigationId(&id);
                args->get_WebErrorStatus(&status);
                completed.emplace_back(id, status);
                return S_OK;
            })
            .Get(),
        &token);

    // A script added just before a navigation is not in that navigation's document.
    bool script_ready = false;
    view->AddScriptToExecuteOnDocumentCreated(L"window.rule = 1;",
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [&](HRESULT, LPCWSTR) {
                script_ready = true;
                return S_OK;
            })
            .Get());
    check(!script_ready, "a script's add-completion waits for the message loop");
    view->Navigate(L"https://first.example/");
    view->Navigate(L"https://second.example/");
    pump_until([&] { return completed.size() >= 2; });
    check(completed.size() == 2 && completed[0].first != completed[1].first
            && completed[0].second == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
        "a superseded navigation completes as cancelled, with its own NavigationId");
    check(!started.empty() && !completed.empty() && started.back() == completed.back().first,
        "the navigation that superseded it starts and completes under one id");
    view->Navigate(L"https://third.example/");
    pump_until([&] { return completed.size() >= 3; });
    if (record[0] != L'\0') {
        std::string const text = read_all(record);
        check(text.find(R"("scripts":[],"uri":"https://second.example/")") != std::string::npos,
            "a navigation started before the script's add-completion runs without it");
        check(text.find(R"("scripts":["script-1"],"uri":"https://third.example/")") != std::string::npos,
            "a navigation started after the script's add-completion runs it");
    }

    controller->Close();
    check(view->Navigate(L"https://after.example/") == HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
        "the web view's calls fail after Close");
    check(controller->put_IsVisible(TRUE) == HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
        "the controller's calls fail after Close");
    DestroyWindow(parent);
    return broken == 0 ? 0 : 1;
}
