#pragma once

// The shell's toast activator: the COM class that Windows creates and calls when the user clicks
// one of the shell's toasts in the notification centre, also after the toast's Activated event can
// no longer reach the process (the shell ended, or the toast outlived the notifier's memory of it).
// Windows finds the class through the Start-menu shortcut of the application user model id, whose
// System.AppUserModel.ToastActivatorCLSID names `toast_activator_clsid`, and starts the shell for it
// through HKCU\Software\Classes\CLSID\{...}\LocalServer32 when none runs. The shell registers the
// class object once it has a click handler, so a click reaches the running shell directly; a
// started shell registers it during its set-up and then receives the click like a running one.

#include "toolkit/result.h"
#include "toolkit/win32/webview2_com.h"

#include <functional>
#include <memory>
#include <string_view>

namespace qf::win32 {

// {8A554E7E-C59D-4771-AB05-5826F9937510}: agreed with the installer, which writes it into the
// shortcut and the class's LocalServer32 key.
inline constexpr CLSID toast_activator_clsid
    = { 0x8a554e7e, 0xc59d, 0x4771, { 0xab, 0x05, 0x58, 0x26, 0xf9, 0x93, 0x75, 0x10 } };
inline constexpr std::wstring_view toast_activator_clsid_text = L"{8A554E7E-C59D-4771-AB05-5826F9937510}";

namespace winrt {

// NotificationActivationCallback.h of the Windows SDK, which mingw-w64 lacks:
// INotificationActivationCallback {53E31837-6600-4A81-9395-75CFFE746F94} and its input data.
struct NotificationUserInputData {
    LPCWSTR key;
    LPCWSTR value;
};
inline constexpr IID IID_INotificationActivationCallback
    = { 0x53e31837, 0x6600, 0x4a81, { 0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94 } };
struct INotificationActivationCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Activate(
        LPCWSTR app_user_model_id, LPCWSTR invoked_args, NotificationUserInputData const* data, ULONG count)
        = 0;
};

} // namespace winrt

// The class object of the activator: each instance it makes calls `activated` on every Activate.
[[nodiscard]] ComPtr<IClassFactory> make_toast_activator_factory(std::function<void()> activated);

// The class object registered for this process (CoRegisterClassObject, local server, many uses)
// until the registration is destroyed, on the thread that made it. Activations arrive on that
// thread when it is a single-threaded apartment (the main thread's loop dispatches them).
class ToastActivatorRegistration {
public:
    explicit ToastActivatorRegistration(DWORD cookie)
        : m_cookie(cookie)
    {
    }
    ~ToastActivatorRegistration();
    ToastActivatorRegistration(ToastActivatorRegistration const&) = delete;
    ToastActivatorRegistration& operator=(ToastActivatorRegistration const&) = delete;

private:
    DWORD m_cookie;
};

[[nodiscard]] Result<std::unique_ptr<ToastActivatorRegistration>> register_toast_activator(
    std::function<void()> activated);

} // namespace qf::win32
