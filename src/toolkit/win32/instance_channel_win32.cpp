#include "toolkit/win32/instance_channel_win32.h"

#include "toolkit/handoff_message.h"
#include "toolkit/result.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace qf::win32 {

namespace {

// The hand-off window: never on the taskbar, never activated, never painted, and transparent to
// the mouse.
constexpr DWORD handoff_window_ex_style = WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW;
constexpr LONG_PTR handoff_window_style = static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE);

// What the window procedure needs; freed by WM_DESTROY.
struct HandoffBlock {
    HandoffReceiver receiver;
};

std::uint32_t mark_of(std::string_view message)
{
    std::uint32_t mark = 0;
    for (std::size_t i = 0; i < handoff_mark_size && i < message.size(); ++i)
        mark |= static_cast<std::uint32_t>(static_cast<unsigned char>(message[i])) << (8 * i);
    return mark;
}

// Takes the payload of a WM_COPYDATA hand-off: the bytes up to and including the first NUL within
// the bytes that Windows copied over, and the trailer after it up to its closing NUL (or the end
// of the bytes). A message without the mark or without a NUL is dropped.
void deliver(HandoffBlock& block, COPYDATASTRUCT const& data)
{
    if (data.dwData != handoff_mark || data.lpData == nullptr || data.cbData == 0
        || data.cbData > handoff_message_limit)
        return;
    auto const* bytes = static_cast<char const*>(data.lpData);
    auto const* nul = static_cast<char const*>(std::memchr(bytes, '\0', data.cbData));
    if (nul == nullptr)
        return;
    std::string_view const message(bytes, data.cbData);
    auto const closed = message.find(std::string_view("\0\0", 2));
    auto const length = closed == std::string_view::npos ? message.size() : closed + 2;
    if (block.receiver)
        block.receiver(ReceivedHandoff { std::string(message.substr(0, length)), nullptr });
}

LRESULT CALLBACK handoff_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE: {
        auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    case WM_COPYDATA: {
        auto* block = reinterpret_cast<HandoffBlock*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        auto const* data = reinterpret_cast<COPYDATASTRUCT const*>(lparam);
        // No exception may cross into the system's code; a failed hand-off is dropped like a
        // malformed one.
        if (block != nullptr && data != nullptr) {
            try {
                deliver(*block, *data);
            } catch (...) {
            }
        }
        return 1;
    }
    case WM_DESTROY:
        delete reinterpret_cast<HandoffBlock*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

HINSTANCE module_instance()
{
    return GetModuleHandleW(nullptr);
}

} // namespace

struct Win32InstanceChannel::State {
    HandoffSystemCalls calls;
    std::wstring mutex_name;
    std::wstring class_name;
    std::wstring window_title;
    HANDLE owned_mutex { nullptr }; // held as the running instance
    HANDLE foreign_mutex { nullptr }; // the handle of a start that found the name taken
    HWND window { nullptr };
    bool class_registered { false };
};

Win32InstanceChannel::Win32InstanceChannel(std::string identifier, HandoffSystemCalls calls)
    : m_state(std::make_unique<State>())
{
    m_state->calls = std::move(calls);
    m_state->mutex_name = to_wide(identifier + std::string(instance_name_suffix));
    m_state->class_name = to_wide(identifier + std::string(handoff_window_class_suffix));
    m_state->window_title = to_wide(identifier + std::string(handoff_window_title_suffix));
}

Win32InstanceChannel::~Win32InstanceChannel()
{
    release();
    if (m_state->foreign_mutex != nullptr)
        CloseHandle(m_state->foreign_mutex);
}

Result<InstanceClaim> Win32InstanceChannel::claim()
{
    if (m_state->owned_mutex != nullptr)
        return InstanceClaim::Primary;
    HANDLE const mutex = CreateMutexW(nullptr, TRUE, m_state->mutex_name.c_str());
    DWORD const error = GetLastError();
    if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
        // Kept open until the process ends; a later claim of this process finds its own handle
        // and is Taken again, so it never races the next running instance.
        if (m_state->foreign_mutex == nullptr)
            m_state->foreign_mutex = mutex;
        else
            CloseHandle(mutex);
        return InstanceClaim::Taken;
    }
    m_state->owned_mutex = mutex; // null when it could not be created: run as the instance anyway
    return InstanceClaim::Primary;
}

HandoverOutcome Win32InstanceChannel::hand_over(
    std::string_view message, std::chrono::steady_clock::time_point deadline)
{
    HWND const window = FindWindowW(m_state->class_name.c_str(), m_state->window_title.c_str());
    if (window == nullptr || message.size() < handoff_mark_size)
        return HandoverOutcome::Unreachable;
    // Refused when this process may not take the foreground itself: the running shell then only
    // flashes its taskbar button, and the hand-off goes on all the same.
    DWORD process = 0;
    if (GetWindowThreadProcessId(window, &process) != 0 && process != 0 && m_state->calls.allow_set_foreground_window)
        ignore_failure(m_state->calls.allow_set_foreground_window(process));
    std::string_view const payload = message.substr(handoff_mark_size);
    COPYDATASTRUCT data {};
    data.dwData = mark_of(message);
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    auto const left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    UINT const timeout = left.count() <= 0 ? 1u : static_cast<UINT>(std::min<long long>(left.count(), 0x7FFFFFFF));
    DWORD_PTR answer = 0;
    SetLastError(ERROR_SUCCESS);
    LRESULT const sent = SendMessageTimeoutW(
        window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ABORTIFHUNG, timeout, &answer);
    if (sent != 0)
        return HandoverOutcome::Delivered;
    return GetLastError() == ERROR_TIMEOUT ? HandoverOutcome::Sent : HandoverOutcome::Unreachable;
}

Result<void> Win32InstanceChannel::listen(HandoffReceiver receiver)
{
    if (m_state->window != nullptr)
        return make_error("the hand-off window exists already");
    if (!m_state->class_registered) {
        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = handoff_window_procedure;
        window_class.hInstance = module_instance();
        window_class.lpszClassName = m_state->class_name.c_str();
        if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return make_error("cannot register the hand-off window class");
        m_state->class_registered = true;
    }
    auto block = std::make_unique<HandoffBlock>(HandoffBlock { std::move(receiver) });
    HWND const window = CreateWindowExW(handoff_window_ex_style, m_state->class_name.c_str(),
        m_state->window_title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module_instance(), block.get());
    if (window == nullptr)
        return make_error("cannot create the hand-off window");
    block.release(); // owned by the window from WM_CREATE on, freed by WM_DESTROY
    SetWindowLongPtrW(window, GWL_STYLE, handoff_window_style);
    // Refused only where the system has no such filter; a shell at the same level as its later
    // starts needs none.
    if (m_state->calls.allow_message)
        ignore_failure(m_state->calls.allow_message(window, WM_COPYDATA));
    m_state->window = window;
    return {};
}

void Win32InstanceChannel::release()
{
    if (HANDLE const mutex = std::exchange(m_state->owned_mutex, nullptr); mutex != nullptr) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    if (HWND const window = std::exchange(m_state->window, nullptr); window != nullptr)
        DestroyWindow(window);
    if (m_state->class_registered) {
        UnregisterClassW(m_state->class_name.c_str(), module_instance());
        m_state->class_registered = false;
    }
}

} // namespace qf::win32
