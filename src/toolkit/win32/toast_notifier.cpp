#include "toolkit/win32/toast_notifier.h"

#include "toolkit/win32/wide.h"

#include <cstdio>
#include <roapi.h>
#include <winstring.h>

namespace qf::win32 {

namespace {

// An HSTRING owned for one call.
class RuntimeString {
public:
    // A failed creation leaves a null handle, which the Windows Runtime treats as an empty string,
    // so the failure is not reported here.
    explicit RuntimeString(std::wstring const& text)
    {
        if (FAILED(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &m_string)))
            m_string = nullptr;
    }
    ~RuntimeString() { WindowsDeleteString(m_string); }
    RuntimeString(RuntimeString const&) = delete;
    RuntimeString& operator=(RuntimeString const&) = delete;
    [[nodiscard]] HSTRING get() const { return m_string; }

private:
    HSTRING m_string { nullptr };
};

// The code is printed as eight hex digits, for example "LoadXml failed (0x80004005)".
Result<void> step_failed(char const* step, HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return make_error(std::string(step) + " failed (" + code + ")");
}

// The notification service drops every failure of a delivery on purpose.
void drop_delivery_failure(Result<void> const&) { }

} // namespace

ComPtr<winrt::IToastActivatedHandler> make_toast_activation_handler(std::function<void()> activated)
{
    return make_handler<winrt::IToastActivatedHandler>(winrt::IID_IToastActivatedHandler,
        [activated = std::move(activated)](winrt::IToastNotification*, IInspectable*) {
            if (activated)
                activated();
            return S_OK;
        });
}

Result<void> deliver_toast(std::wstring const& xml, std::wstring const& app_id, std::function<void()> activated,
    ComPtr<winrt::IToastNotification>* shown)
{
    HRESULT const joined = RoInitialize(RO_INIT_MULTITHREADED);
    bool const must_leave = SUCCEEDED(joined);
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE)
        return step_failed("joining the Windows Runtime", joined);
    auto const delivered = [&]() -> Result<void> {
        RuntimeString const document_class(winrt::xml_document_class);
        RuntimeString const toast_class(winrt::toast_notification_class);
        RuntimeString const manager_class(winrt::toast_manager_class);
        RuntimeString const text(xml);
        RuntimeString const id(app_id);

        ComPtr<winrt::IToastNotificationManagerStatics> manager;
        HRESULT result = RoGetActivationFactory(manager_class.get(), winrt::IID_IToastNotificationManagerStatics,
            reinterpret_cast<void**>(manager.GetAddressOf()));
        if (FAILED(result))
            return step_failed("ToastNotificationManager", result);

        ComPtr<IInspectable> instance;
        if (FAILED(result = RoActivateInstance(document_class.get(), &instance)))
            return step_failed("XmlDocument", result);
        ComPtr<winrt::IXmlDocumentIO> loader;
        if (FAILED(result
                = instance->QueryInterface(winrt::IID_IXmlDocumentIO, reinterpret_cast<void**>(loader.GetAddressOf()))))
            return step_failed("XmlDocument loading", result);
        if (FAILED(result = loader->LoadXml(text.get())))
            return step_failed("LoadXml", result);
        ComPtr<winrt::IXmlDocument> document;
        if (FAILED(result
                = instance->QueryInterface(winrt::IID_IXmlDocument, reinterpret_cast<void**>(document.GetAddressOf()))))
            return step_failed("XmlDocument", result);

        ComPtr<winrt::IToastNotificationFactory> factory;
        if (FAILED(result = RoGetActivationFactory(toast_class.get(), winrt::IID_IToastNotificationFactory,
                       reinterpret_cast<void**>(factory.GetAddressOf()))))
            return step_failed("ToastNotification", result);
        ComPtr<winrt::IToastNotification> toast;
        if (FAILED(result = factory->CreateToastNotification(document.Get(), &toast)))
            return step_failed("CreateToastNotification", result);

        if (activated) {
            EventRegistrationToken token {};
            auto handler = make_toast_activation_handler(std::move(activated));
            if (FAILED(result = toast->add_Activated(handler.Get(), &token)))
                return step_failed("add_Activated", result);
        }

        ComPtr<winrt::IToastNotifier> notifier;
        if (FAILED(result = manager->CreateToastNotifierWithId(id.get(), &notifier)))
            return step_failed("CreateToastNotifierWithId", result);
        if (FAILED(result = notifier->Show(toast.Get())))
            return step_failed("Show", result);
        if (shown)
            *shown = toast;
        return {};
    }();
    if (must_leave)
        RoUninitialize();
    return delivered;
}

// The click handler, set on the main thread and read on the system's threads that report clicks.
struct ToastNotifier::Clicks {
    std::mutex mutex;
    ToastClickHandler handler;

    void clicked(ToastClicked const& click)
    {
        ToastClickHandler current;
        {
            std::scoped_lock lock(mutex);
            current = handler;
        }
        if (current)
            current(click);
    }
};

ToastNotifier::ToastNotifier()
    : m_clicks(std::make_shared<Clicks>())
    , m_thread([this] { run(); })
{
}

void ToastNotifier::set_click_handler(ToastClickHandler handler)
{
    bool const wanted = static_cast<bool>(handler);
    {
        std::scoped_lock lock(m_clicks->mutex);
        m_clicks->handler = std::move(handler);
    }
    if (!wanted) {
        m_activator.reset();
        return;
    }
    // Without the class object a click in the notification centre only starts or hands over to
    // the shell, which shows its window all the same.
    if (!m_activator) {
        if (auto registered = register_toast_activator([clicks = m_clicks] { clicks->clicked(ToastClicked {}); }))
            m_activator = std::move(*registered);
    }
}

ToastNotifier::~ToastNotifier()
{
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // The system may keep a toast's handler past this notifier: a later click reaches nothing.
    set_click_handler({});
}

void ToastNotifier::show(ToastRequest request)
{
    {
        std::scoped_lock lock(m_mutex);
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_one();
}

void ToastNotifier::run()
{
    // The thread stays in the multithreaded apartment while it keeps toasts, whose Activated events
    // the system raises on its own threads of that apartment.
    HRESULT const joined = RoInitialize(RO_INIT_MULTITHREADED);
    std::deque<ComPtr<winrt::IToastNotification>> kept;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            break;
        ToastRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        bool wanted = false;
        {
            std::scoped_lock clicks_lock(m_clicks->mutex);
            wanted = static_cast<bool>(m_clicks->handler);
        }
        std::function<void()> activated;
        if (wanted)
            activated
                = [clicks = m_clicks, click = ToastClicked { request.click, request.file }] { clicks->clicked(click); };
        ComPtr<winrt::IToastNotification> shown;
        drop_delivery_failure(deliver_toast(
            to_wide(request.xml), to_wide(request.app_id), std::move(activated), wanted ? &shown : nullptr));
        if (shown) {
            if (kept.size() == max_clickable_toasts)
                kept.pop_front();
            kept.push_back(std::move(shown));
        }
        lock.lock();
    }
    lock.unlock();
    kept.clear();
    if (SUCCEEDED(joined))
        RoUninitialize();
}

unsigned ToastNotifier::system_major_version() const
{
    // GetVersionEx answers what the manifest declares; the kernel's own call tells the truth.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE const ntdll = GetModuleHandleW(L"ntdll.dll");
    auto const get_version = ntdll
        ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
        : nullptr;
    OSVERSIONINFOW info {};
    info.dwOSVersionInfoSize = sizeof info;
    // The kernel call returns 0 on success; if it is missing or fails, 10 is assumed.
    if (get_version == nullptr || get_version(&info) != 0)
        return 10;
    return static_cast<unsigned>(info.dwMajorVersion);
}

} // namespace qf::win32
