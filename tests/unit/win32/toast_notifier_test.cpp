// Toast delivery where the Windows Runtime has no toasts (Wine has none): nothing is shown, and
// the failure stays inside the delivery.

#include "toolkit/win32/toast_activator.h"
#include "toolkit/win32/toast_notifier.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>
#include <roapi.h>
#include <stdexcept>
#include <thread>
#include <vector>
#include <winstring.h>

namespace qf::win32 {
namespace {

constexpr wchar_t toast_xml[] = L"<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
                                L"<text id=\"1\">Title</text><text id=\"2\"></text><text id=\"3\">Body</text>"
                                L"</binding></visual><audio silent=\"true\"/></toast>";

bool system_has_toasts()
{
    if (FAILED(RoInitialize(RO_INIT_MULTITHREADED)))
        return false;
    HSTRING name = nullptr;
    IUnknown* factory = nullptr;
    constexpr wchar_t manager[] = L"Windows.UI.Notifications.ToastNotificationManager";
    bool found = SUCCEEDED(WindowsCreateString(manager, static_cast<UINT32>(std::size(manager) - 1), &name))
        && SUCCEEDED(RoGetActivationFactory(name, IID_IUnknown, reinterpret_cast<void**>(&factory)));
    if (factory)
        factory->Release();
    WindowsDeleteString(name);
    RoUninitialize();
    return found;
}

TEST(ToastNotifier, delivery_fails_quietly_without_windows_runtime_toasts)
{
    if (system_has_toasts())
        GTEST_SKIP() << "this system shows toasts; the missing-platform path cannot run here";

    auto delivered = deliver_toast(toast_xml, L"pro.quillfen.desktop");
    ASSERT_FALSE(delivered);
    EXPECT_NE(delivered.error().message.find("ToastNotificationManager"), std::string::npos)
        << delivered.error().message;

    // The notifier returns at once and drops the failure; its destructor waits for the delivery.
    {
        ToastNotifier notifier;
        int clicked = 0;
        notifier.set_click_handler([&](ToastClicked const&) { ++clicked; });
        ToastRequest request;
        request.app_id = "pro.quillfen.desktop";
        request.xml = "<toast/>";
        notifier.show(request);
        notifier.show(std::move(request));
        EXPECT_GE(notifier.system_major_version(), 6u);
        EXPECT_EQ(clicked, 0);
    }
}

// The click on a shown toast comes as its Activated event, whose handler is the delegate the
// system asks for by its IID and calls from a thread of its own.
TEST(ToastNotifier, activation_handler_is_the_toasts_activated_delegate_and_reports_each_click)
{
    std::atomic<int> clicks { 0 };
    auto handler = make_toast_activation_handler([&] { ++clicks; });
    ComPtr<IUnknown> delegate;
    ASSERT_EQ(
        handler->QueryInterface(winrt::IID_IToastActivatedHandler, reinterpret_cast<void**>(delegate.GetAddressOf())),
        S_OK);
    std::thread([&] { EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK); }).join();
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(clicks, 2);

    auto throwing = make_toast_activation_handler([] { throw std::runtime_error("click"); });
    EXPECT_EQ(throwing->Invoke(nullptr, nullptr), E_UNEXPECTED);
}

// A click in the notification centre comes through the activator class, which the notifier
// registers for the process once it has a click handler, and withdraws with it: the click shows
// the main window.
TEST(ToastNotifier, click_handler_registers_the_toast_activator_until_the_notifier_ends)
{
    std::thread([] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        auto class_object = [] {
            ComPtr<IClassFactory> factory;
            HRESULT const got = CoGetClassObject(toast_activator_clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                reinterpret_cast<void**>(factory.GetAddressOf()));
            return SUCCEEDED(got) ? factory : ComPtr<IClassFactory> {};
        };
        {
            ToastNotifier notifier;
            std::vector<ToastClick> clicks;
            notifier.set_click_handler([&](ToastClicked const& clicked) { clicks.push_back(clicked.click); });
            auto factory = class_object();
            ASSERT_TRUE(factory);
            ComPtr<winrt::INotificationActivationCallback> activator;
            ASSERT_EQ(factory->CreateInstance(nullptr, winrt::IID_INotificationActivationCallback,
                          reinterpret_cast<void**>(activator.GetAddressOf())),
                S_OK);
            EXPECT_EQ(activator->Activate(L"pro.quillfen.desktop", L"", nullptr, 0), S_OK);
            EXPECT_EQ(clicks, std::vector<ToastClick> { ToastClick::ShowMainWindow });

            ComPtr<IUnknown> aggregated;
            EXPECT_EQ(factory->CreateInstance(
                          activator.Get(), IID_IUnknown, reinterpret_cast<void**>(aggregated.GetAddressOf())),
                CLASS_E_NOAGGREGATION);
        }
        EXPECT_FALSE(class_object());
        CoUninitialize();
    }).join();
}

} // namespace
} // namespace qf::win32
